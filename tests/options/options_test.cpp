// The option query, its list answer and the option-value validator.
#include <gtest/gtest.h>

#include "internal/httpkit/json_writer.h"
#include "internal/options/service.h"
#include "internal/options/validator.h"
#include "tests/product/catalogue_fixture.h"

namespace quelmar::options {
namespace {

using quelmar::testing::CatalogueDb;

TEST(Options, ListNewestFirstWithValuesInIdOrder) {
  CatalogueDb c;
  OptionsReaderService service(c.db());
  auto empty = service.FindOptions({});
  ASSERT_TRUE(empty.ok());
  // With no options the list is written as null, not as an empty array, and the total is still
  // present.
  EXPECT_EQ(httpkit::ToJsonText(*empty), R"({"options":null,"meta":{"total":0}})");

  int64_t size = c.AddOption("Size");
  c.AddOptionValue(size, "Small");
  c.AddOptionValue(size, "Large");
  c.AddOption("Colour");
  c.AddOption("Design");
  // The search ignores case and matches inside the name: "si" finds Size and Design but not
  // Colour.
  auto found = service.FindOptions(FindOptionsParams{0, "si", 1000, 0});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(httpkit::ToJsonText(*found),
            R"({"options":[{"id":3,"name":"Design","option_values":null},)"
            R"({"id":1,"name":"Size","option_values":[{"id":1,"name":"Small"},{"id":2,"name":"Large"}]}],)"
            R"("meta":{"total":2}})");
  // A limit of 1 after skipping 1 passes over Design, the newest, and gives Colour. The total
  // still counts all three options, not just the page.
  auto paged = service.FindOptions(FindOptionsParams{0, "", 1, 1});
  ASSERT_TRUE(paged.ok());
  ASSERT_EQ(paged->Options.size(), 1u);
  EXPECT_EQ(paged->Options[0].Name, "Colour");
  EXPECT_EQ(paged->Total, 3);
}

TEST(Options, ValidatorAnswers) {
  CatalogueDb c;
  int64_t size = c.AddOption("Size");
  int64_t small = c.AddOptionValue(size, "Small");
  int64_t colour = c.AddOption("Colour");  // the newest option
  int64_t red = c.AddOptionValue(colour, "Red");
  OptionValueBelongsToOptionValidator validator(c.db());

  struct Case {
    int64_t option;
    std::vector<int64_t> values;
    std::string want;  // empty: passes
  };
  // In a fresh database Size and Small both get id 1, and Colour and Red both get id 2. The third
  // case therefore names option 1 and value 2, the first value that does not fit. An empty value
  // list passes if the option exists.
  const Case cases[] = {
      {size, {small}, ""},
      {size, {}, ""},
      {size, {small, red}, "option id: 1, option values id: 2, option value does not belongs to option"},
      {42, {small}, "option id: 42, unable to find option"},
      // No option id: refused, not checked against the newest option.
      {0, {red}, "option id: 0, unable to find option"},
      {-1, {}, "option id: -1, unable to find option"},
  };
  for (const Case& t : cases) {
    OptionWithValues input;
    input.OptionId = t.option;
    // Only the id is filled in, so the validator has to look up the owner of a value itself.
    for (int64_t v : t.values) input.OptionValues.push_back(OptionValue{v, 0, ""});
    Status st = validator.Validate(input);
    EXPECT_EQ(st.message(), t.want) << t.option;
    if (!t.want.empty()) {
      EXPECT_TRUE(st.Is(kErrUnableToFindOption) || st.Is(kErrOptionValueDoesNotBelong));
    }
  }

  // Renaming the table makes the lookup itself fail. That must come back as a query error, not as
  // an option that was not found, and rfind from position 0 tests that the message starts with it.
  c.ExecElsewhere("ALTER TABLE options RENAME TO options_gone");
  Status failed = validator.Validate(OptionWithValues{size, {}});
  EXPECT_EQ(failed.message().rfind("fail to query options with id 1 ", 0), 0u) << failed.message();
  EXPECT_FALSE(failed.Is(kErrUnableToFindOption));
}

}  // namespace
}  // namespace quelmar::options
