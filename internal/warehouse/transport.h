// Request decoders of the warehouse routes. Each holds the JSON Schema of
// its route; every 400 is a client error whose message is a list of one
// text (or the validator's list).
#pragma once

#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_schema.h"
#include "internal/warehouse/endpoint.h"

namespace quelmar::warehouse {

extern const char kGetWarehouseQuerySchema[];
extern const char kCreateWarehouseSchema[];
extern const char kUpdateWarehouseSchema[];

class GetWarehouseRequestDecoder {
 public:
  explicit GetWarehouseRequestDecoder(const httpkit::JsonSchemaValidator& v) : v_(v) {}
  Result<GetWarehouseRequest> operator()(const httpkit::Request& request) const;

 private:
  const httpkit::JsonSchemaValidator& v_;
};

class CreateWarehouseRequestDecoder {
 public:
  explicit CreateWarehouseRequestDecoder(const httpkit::validator& v) : v_(v) {}
  Result<CreateWarehouseRequest> operator()(const httpkit::Request& request) const;

 private:
  const httpkit::validator& v_;
};

class UpdateWarehouseRequestDecoder {
 public:
  explicit UpdateWarehouseRequestDecoder(const httpkit::validator& v) : v_(v) {}
  Result<UpdateWarehouseRequest> operator()(const httpkit::Request& request) const;

 private:
  const httpkit::validator& v_;
};

// A decimal integer with an optional sign, nothing else.
[[nodiscard]] bool ParseDecimalInt(std::string_view text, int64_t& out);

}  // namespace quelmar::warehouse
