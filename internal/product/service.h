// Product rules between the routes (and the CSV and import callers) and the
// product repository: the list answer, creation with invented codes, and the
// update merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/json_writer.h"
#include "internal/product/repository.h"

namespace quelmar::product {

// Creations report a taken code with kErrProductAlreadyExist, updates a
// missing product with kErrProductNotFound ("product not found with id
// <id>, product not found"); see errors.h.

struct FindProductParams {
  int64_t ID = 0;
  std::string Name;
  std::string Sku;
  std::string Barcode;
  std::string Search;
  int64_t Limit = 0;   // Limit and Offset apply when either is above 0
  int64_t Offset = 0;
  std::string OrderBy;
  std::string OrderDirection;
  // Fill the catalogue valuation of `meta` (the product list does; the CSV
  // download and the import do not read it).
  bool WithValuation = false;
};

struct OptionParams {
  int64_t OptionId = 0;
  int64_t OptionValueId = 0;
  double AddOnPrice = 0;
  double Qty = 0;
};

struct SaveProductParams {
  std::string Name;
  double BasePrice = 0;
  double Qty = 0;  // carried for the callers' sake; stock never comes from here
  std::string SkuCode;
  std::string Barcode;
  bool AllowFractionalSale = false;
  std::vector<OptionParams> Options;
  std::string SiUnit;
  double BoxQty = 0;
  std::string BoxUnit;
};

// Answer records. Empty lists are written as null.
struct OptionsAnswer {
  int64_t OptionID = 0;
  std::string OptionName;
  int64_t OptionValueID = 0;
  std::string OptionValueName;
  double AddOnPrice = 0;
  double Qty = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct WarehouseQuantityAnswer {
  int64_t WarehouseID = 0;
  std::string WarehouseName;
  double Quantity = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct ProductAnswer {
  int64_t ID = 0;
  std::string Name;
  double BasePrice = 0;
  std::string Barcode;
  double Qty = 0;        // stock over all warehouses
  double CostPrice = 0;  // unit cost of the latest purchase line
  std::string SkuCode;
  std::vector<OptionsAnswer> Options;
  bool AllowFractionalSale = false;
  std::string SiUnit;
  double BoxQty = 0;
  std::string BoxUnit;
  std::vector<WarehouseQuantityAnswer> WarehouseQuantities;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"products": [...] or null, "meta": {"total": N, "valuation": {...}}}
struct ProductResponse {
  std::vector<ProductAnswer> Products;
  int64_t Total = 0;
  StockValuation Valuation;
  void ToJson(httpkit::JsonWriter& w) const;
};

// Fills `n` bytes with cryptographically strong random bytes; false when the
// source fails.
using RandomSource = std::function<bool(unsigned char* bytes, size_t n)>;
// OpenSSL's RAND_bytes.
RandomSource SystemRandom();

// `n` characters drawn uniformly from `alphabet`; a character for which the
// source fails is the alphabet's first.
std::string randomString(std::string_view alphabet, size_t n, const RandomSource& random);
// "SKU-" and 10 characters of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789".
std::string generateSkuCode(const RandomSource& random);
// "200" and 10 random digits (no check digit).
std::string generateBarcode(const RandomSource& random);

// Stateless over its reader; shared by every request thread.
class ProductReaderService {
 public:
  explicit ProductReaderService(std::shared_ptr<const ProductReader> repository)
      : Repository(std::move(repository)) {}

  // Errors: "fail to find product with params <params> <cause>".
  [[nodiscard]] Result<ProductResponse> FindProduct(const FindProductParams& params) const;
  // Every product FindProduct answers without a page, handed to `fn` a page
  // of `page_rows` at a time (a download of the whole catalogue); the same
  // error text.
  [[nodiscard]] Status ForEachProduct(const FindProductParams& params, size_t page_rows,
                                      const std::function<Status(const std::vector<ProductAnswer>&)>& fn) const;

  std::shared_ptr<const ProductReader> Repository;
};

// Stateless over its writer and reader; shared by every request thread.
class ProductWriterService {
 public:
  ProductWriterService(std::shared_ptr<const ProductWriterRepository> writer,
                       std::shared_ptr<const ProductReaderRepository> repository, RandomSource random = SystemRandom())
      : writer_(std::move(writer)), repository_(std::move(repository)), random_(std::move(random)) {}

  // Saves a new product; a SKU code or barcode that is blank is invented,
  // and an invented code that collides is invented again (5 attempts in
  // all). The answer holds only the new id. A collision answers an error of
  // kErrProductAlreadyExist.
  [[nodiscard]] Result<ProductAnswer> CreateProduct(const SaveProductParams& params) const;

  // Merges `params` into the live product `id` and saves it, reading,
  // merging and saving in one write transaction (two updates of one product
  // never lose one): texts replace when not empty, numbers when not 0, the
  // fractional-sale flag always, and options, when given, are added as new
  // rows. The answer holds id, name, base price, stock total, SKU code and
  // barcode. A missing product (or an id of 0 or less) answers
  // kErrProductNotFound.
  [[nodiscard]] Result<ProductAnswer> UpdateProduct(int64_t id, const SaveProductParams& params) const;

 private:
  std::shared_ptr<const ProductWriterRepository> writer_;      // constant after construction
  std::shared_ptr<const ProductReaderRepository> repository_;  // constant after construction
  RandomSource random_;                              // constant after construction
};

// The parameters in a source-like form, for internal log texts.
std::string DescribeParams(const FindProductParams& p);
std::string DescribeParams(const SaveProductParams& p);

// The answer record of a product as the list shows it.
ProductAnswer ToAnswer(Product p);

}  // namespace quelmar::product
