/*
 * Looks the option up with its values, then checks each given value id against them, stopping at
 * the first that is foreign.
 */
#include "internal/options/validator.h"

#include <algorithm>

#include <fmt/format.h>

namespace quelmar::options {

Status OptionValueBelongsToOptionValidator::Validate(const OptionWithValues& input) const {
  auto not_found = [&] {
    return Status::Coded(kErrUnableToFindOption, 0,
                         fmt::format("option id: {}, {}", input.OptionId, kErrUnableToFindOption.text));
  };
  if (input.OptionId <= 0) return not_found();

  // The id filter matches at most one option, so the limit of 10 never cuts anything off and
  // front() below is the option asked for.
  auto page = reader_.FindBy(OptionsFilter{.ID = input.OptionId, .Name = {}}, 10, 0);
  if (!page.ok()) {
    return Status::Error(fmt::format("fail to query options with id {} {}", input.OptionId, page.status().message()));
  }
  if (page->Total == 0 || page->Options.empty()) return not_found();

  const std::vector<OptionValue>& own = page->Options.front().OptionValues;
  for (const OptionValue& given : input.OptionValues) {
    // Only ids are compared. With own values 4 and 5, a given 4 passes and a given 9 is refused by
    // name.
    bool belongs = std::any_of(own.begin(), own.end(), [&](const OptionValue& v) { return v.ID == given.ID; });
    if (!belongs) {
      return Status::Coded(kErrOptionValueDoesNotBelong, 0,
                           fmt::format("option id: {}, option values id: {}, {}", input.OptionId, given.ID,
                                       kErrOptionValueDoesNotBelong.text));
    }
  }
  return Status::OK();
}

}  // namespace quelmar::options
