#include "internal/options/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::options {

void OptionValueAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("id", ID).Member("name", Name).EndObject();
}

void OptionAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("id", ID).Member("name", Name);
  w.Member("option_values", httpkit::NullWhenEmpty(OptionValues)).EndObject();
}

void OptionsResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("options", httpkit::NullWhenEmpty(Options));
  w.Key("meta").BeginObject().Member("total", Total).EndObject();
  w.EndObject();
}

std::string DescribeParams(const FindOptionsParams& p) {
  return Describe("options.FindOptionsParams")
      .Field("ID", p.ID)
      .Field("Name", p.Name)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

Result<OptionsResponse> OptionsReaderService::FindOptions(const FindOptionsParams& params) const {
  auto page = reader_->FindBy(OptionsFilter{.ID = params.ID, .Name = params.Name}, params.Limit, params.Offset);
  if (!page.ok()) {
    return Status::Error(
        fmt::format("fail to find options with params {} {}", DescribeParams(params), page.status().message()));
  }
  OptionsResponse answer;
  answer.Total = page->Total;
  for (const Option& option : page->Options) {
    OptionAnswer a{option.ID, option.Name, {}};
    for (const OptionValue& v : option.OptionValues) a.OptionValues.push_back({v.ID, v.Name});
    answer.Options.push_back(std::move(a));
  }
  return answer;
}

}  // namespace quelmar::options
