// The rules a return is tested by, as tables: the bounds of a request, the
// product-total quantity rule, the price rule, merged lines and the credit
// reduction at rounding edges.
#include <gtest/gtest.h>

#include "internal/order_return/errors.h"
#include "internal/order_return/rules.h"

namespace quelmar::order_return {
namespace {

using Items = std::vector<SaveReturnItemsParams>;

// What a status answers the client: "" for OK, the refusal's text, or a
// marker when the error is not a refusal.
std::string Refusal(const Status& s) {
  if (s.ok()) return "";
  const Status* refused = s.Find(ErrClientFault);
  return refused ? refused->message() : "not a refusal: " + s.message();
}

TEST(ReturnRules, Bounds) {
  struct Case {
    const char* name;
    Items items;
    double deduction;
    const char* refusal;
  } cases[] = {
      {"plain", {{7, 2, 10}}, 5, ""},
      {"free goods and no deduction", {{7, 1, 0}}, 0, ""},
      {"deduction of the whole value", {{7, 2, 10}, {8, 1, 5}}, 25, ""},
      {"zero quantity", {{7, 0, 10}}, 0, "return qty 0.00 of product id 7 should be above 0"},
      {"negative quantity, even when a later line of the product makes the sum positive",
       {{7, -1, 10}, {7, 3, 10}}, 0, "return qty -1.00 of product id 7 should be above 0"},
      {"negative price", {{7, 1, 10}, {8, 1, -0.01}}, 0, "return price -0.01 of product id 8 should not be negative"},
      {"negative deduction", {{7, 1, 10}}, -1, "deduction amount -1.00 should be between 0 and the items amount 10.00"},
      {"deduction above the value", {{7, 2, 10}}, 20.01,
       "deduction amount 20.01 should be between 0 and the items amount 20.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Refusal(CheckReturnBounds(c.items, c.deduction)), c.refusal);
  }
}

// An order that sold product 7 on two lines (2 and 3 units, at sold unit
// prices 90 and 95) and product 8 once (1 unit at 9.67), with earlier
// returns of 1 unit of 7.
ReturnableOrder Order() {
  ReturnableOrder o;
  o.ID = 40;
  o.CustomerID = 4;
  o.Lines = {{101, 7, "Cable", 2, 90}, {102, 8, "Plug", 1, 9.67}, {103, 7, "Cable", 3, 95}};
  o.Returned = {{7, 0.5}, {7, 0.5}};
  return o;
}

TEST(ReturnRules, AgainstTheOrder) {
  struct Case {
    const char* name;
    Items items;
    const char* refusal;
  } cases[] = {
      {"what is left of the product over both its lines", {{7, 4, 90}}, ""},
      {"one more than the product's lines sold", {{7, 5, 90}}, "Cable return qty 6.00 exceeds allowed qty 5.00"},
      {"request lines of one product count together", {{7, 2, 90}, {8, 1, 9}, {7, 3, 90}},
       "Cable return qty 6.00 exceeds allowed qty 5.00"},
      {"product not sold", {{8, 1, 9}, {9, 1, 1}}, "product id 9 does not exist in order"},
      {"the sold unit price itself", {{8, 1, 9.67}}, ""},
      {"a cent above the sold unit price", {{8, 1, 9.68}},
       "return price 9.68 should not exceed original order item price 9.67"},
      {"each line of the product bounds the price", {{7, 1, 92}},
       "return price 92.00 should not exceed original order item price 90.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Refusal(CheckAgainstOrder(Order(), c.items)), c.refusal);
  }
}

TEST(ReturnRules, PartsOfAFractionalQuantityAddUpToIt) {
  ReturnableOrder o;
  o.Lines = {{1, 7, "Rope", 3.3, 10}};
  o.Returned = {{7, 1.1}};
  EXPECT_EQ(Refusal(CheckAgainstOrder(o, {{7, 2.2, 10}})), "");
  EXPECT_EQ(Refusal(CheckAgainstOrder(o, {{7, 2.21, 10}})), "Rope return qty 3.31 exceeds allowed qty 3.30");
}

TEST(ReturnRules, MergedLinesOfOneProduct) {
  Items merged = MergeReturnLines({{7, 1, 10, 3, 4}, {8, 2, 5}, {7, 1, 10}, {7, 2, 7}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].ProductID, 7);
  EXPECT_EQ(merged[0].Qty, 4);
  // The value of the lines is kept: 10 + 10 + 14 = 34 for 4 units.
  EXPECT_DOUBLE_EQ(merged[0].Price * merged[0].Qty, 34);
  EXPECT_EQ(merged[0].OptionID, 3);  // the first line's options
  EXPECT_EQ(merged[1].ProductID, 8);
  EXPECT_EQ(merged[1].Qty, 2);
  EXPECT_EQ(merged[1].Price, 5);

  // Lines of equal price keep that price exactly.
  Items same = MergeReturnLines({{7, 1, 0.1}, {7, 1, 0.1}, {7, 1, 0.1}});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].Qty, 3);
  EXPECT_EQ(same[0].Price, 0.1);
}

TEST(ReturnRules, CreditReduction) {
  struct Case {
    double balance;
    double requested;
    double booked;
  } cases[] = {
      {30.0004, 50, 30},        // the balance rounds down to 30
      {30.0005, 50, 30.001},    // a half rounds away from zero
      {30.0004, 30.0004, 30},   // equal once rounded
      {100, 25.0005, 25.001},   // the request rounds too
      {0.0004, 5, 0},           // a balance that rounds to 0 books nothing
      {0, 5, 0},
      {-10, 50, 0},             // a customer in credit is owed nothing back
      {50, 0, 0},               // no reduction asked
      {50, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.balance << " / " << c.requested);
    EXPECT_EQ(CreditReduction(c.balance, c.requested), c.booked);
  }
}

}  // namespace
}  // namespace quelmar::order_return
