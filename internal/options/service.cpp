/*
 * Passes option lookups to the repository and writes the resulting page as JSON, each level
 * handing its children to the next answer type.
 */
#include "internal/options/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::options {

void OptionValueAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("id", row.ID).Member("name", row.Name).EndObject();
}

void OptionAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("id", row.ID).Member("name", row.Name);
  w.Member("option_values", httpkit::NullWhenEmptyAs<OptionValueAnswer>(row.OptionValues)).EndObject();
}

void OptionsResponse::ToJson(httpkit::JsonWriter& w) const {
  // Total is the count before paging, so it can exceed the listed options: 25 matches with a limit
  // of 10 list 10 and report 25.
  w.Value(httpkit::ListOf<OptionAnswer>("options", Options, Total));
}

std::string Describe(const FindOptionsParams& p) {
  return quelmar::Describe("options.FindOptionsParams")
      .Field("ID", p.ID)
      .Field("Name", p.Name)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

Result<OptionsResponse> OptionsReaderService::FindOptions(const FindOptionsParams& params) const {
  auto page = reader_.FindBy(params, params.Limit, params.Offset);
  if (!page.ok()) {
    return Status::Error(
        fmt::format("fail to find options with params {} {}", Describe(params), page.status().message()));
  }
  // The response adds only ToJson to the page it derives from, so the page moves in whole.
  return OptionsResponse{std::move(page).value()};
}

}  // namespace quelmar::options
