// The option domain, as the server assembles it.
//
//   MakeHandler  GET /options  guarded ("product", "read")
//
// It also owns the option-value validator that the product decoders use.
#pragma once

#include "internal/app/domain.h"
#include "internal/options/service.h"
#include "internal/options/transport.h"
#include "internal/options/validator.h"

namespace quelmar::options {

class Domain final : public app::Domain {
 public:
  explicit Domain(const app::Deps& deps) : deps_(deps), service_(deps.db), validator_(deps.db) {}

  [[nodiscard]] httpkit::Router MakeHandler() const;
  void Mount(httpkit::Router& top) const override { top.Include(MakeHandler()); }

  // Checks that option values belong to their option; shared by every
  // request thread.
  const OptionValuesValidator& Validator() const { return validator_; }

 private:
  const app::Deps deps_;
  const OptionsReaderService service_;
  const OptionValueBelongsToOptionValidator validator_;
  const httpkit::ListQuery<GetOptionsRequest> list_decoder_ = GetOptionsRequestDecoder();
};

}  // namespace quelmar::options
