// Product service rules over a real database: invented codes, retries and
// the update merge.
#include "internal/product/service.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "tests/product/catalogue_fixture.h"

namespace quelmar::product {
namespace {

using quelmar::testing::CatalogueDb;

// A random source that plays back given bytes, then fails.
RandomSource Scripted(std::deque<unsigned char> bytes) {
  // The queue sits behind a shared pointer so that copies of the returned callable draw from one
  // sequence: a byte taken through one copy is gone for the others.
  auto queue = std::make_shared<std::deque<unsigned char>>(std::move(bytes));
  return [queue](unsigned char* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // Running dry in the middle of a call returns false with the earlier bytes already written
      // and used up, so the caller can't count on an untouched buffer after a failure.
      if (queue->empty()) return false;
      out[i] = queue->front();
      queue->pop_front();
    }
    return true;
  };
}

// Checks the shape of the invented codes on real random bytes, then uses scripted bytes to pin the
// exact result where chance would hide it.
TEST(RandomCodes, FormatsAlphabetAndFailures) {
  // The alphabet leaves out I, O, 0 and 1. What remains is 24 letters and 8 digits, 32 characters,
  // which divides 256 evenly. regex_match must cover the whole string, so the length is checked
  // too.
  std::regex sku("SKU-[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{10}");
  std::regex barcode("200[0-9]{10}");
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(std::regex_match(generateSkuCode(SystemRandom()), sku));
    EXPECT_TRUE(std::regex_match(generateBarcode(SystemRandom()), barcode));
  }
  // A failing source gives the alphabet's first character.
  EXPECT_EQ(generateSkuCode(Scripted({})), "SKU-AAAAAAAAAA");
  // The first digit is 0, so a source without bytes gives "200" and ten zeros, 13 characters like
  // any other barcode.
  EXPECT_EQ(generateBarcode(Scripted({})), "2000000000000");
  // Bytes that would favour some digits are drawn again (250..255 for ten).
  EXPECT_EQ(randomString("0123456789", 2, Scripted({255, 13, 250, 7})), "37");
}

class ProductServiceTest : public ::testing::Test {
 protected:
  // Each call builds a new service over the same database, so a test can switch from scripted to
  // real random bytes and still collide with rows written before.
  ProductWriterService Service(RandomSource random = SystemRandom()) {
    return ProductWriterService(NewProductWriter(c_.db()), NewProductReaderRepository(c_.db()), std::move(random));
  }
  CatalogueDb c_;
};

TEST_F(ProductServiceTest, CreateInventsMissingCodesAndRetriesCollisions) {
  // The first invented barcode (all "3") is taken; the second attempt draws again.
  c_.AddProduct({.name = "Taken", .sku = "SKU-TAKEN", .barcode = "2003333333333"});
  // Each barcode uses ten bytes, so the first ten give 2003333333333 and the next ten
  // 2004444444444. The SKU code is supplied and takes no bytes; were it blank, the barcodes would
  // no longer line up with the script.
  std::deque<unsigned char> bytes(10, 3);
  for (int i = 0; i < 10; ++i) bytes.push_back(4);
  SaveProductParams params;
  params.Name = "Fresh";
  params.SkuCode = "MINE";
  params.Barcode = "   ";  // blank: invented
  auto created = Service(Scripted(bytes)).CreateProduct(params);
  ASSERT_TRUE(created.ok()) << created.status().message();
  EXPECT_EQ(c_.Query("SELECT sku_code, barcode FROM products WHERE id = ?", {created->ID}),
            std::vector<std::string>{"MINE|2004444444444"});

  // A supplied code that is taken: five invented barcodes, then the error.
  params.SkuCode = "SKU-TAKEN";
  params.Barcode = "";
  // Only the barcode is drawn again, so the taken SKU code fails on each attempt and the loop ends
  // at its limit. The message names the attempts and keeps the constraint that failed last.
  auto five = Service().CreateProduct(params);
  ASSERT_FALSE(five.ok());
  EXPECT_TRUE(five.status().Is(kErrProductAlreadyExist));
  EXPECT_EQ(five.status().message(),
            "fail to create product after 5 attempts: product already exists: UNIQUE constraint failed: "
            "products.sku_code product already exist");

  // Both supplied: at once.
  params.Barcode = "NEW-BARCODE";
  // With both codes supplied there is nothing to draw again, so the error comes back without the
  // "after 5 attempts" prefix.
  auto once = Service().CreateProduct(params);
  ASSERT_FALSE(once.ok());
  EXPECT_TRUE(once.status().Is(kErrProductAlreadyExist));
  EXPECT_EQ(once.status().message(),
            "product already exists: UNIQUE constraint failed: products.sku_code product already exist");
  // Taken and Fresh. Neither failed call may leave a row, although one of them tried five times.
  EXPECT_EQ(c_.Count("products"), 2);

  // A supplied code is stored exactly as given; a blank one is invented.
  params.SkuCode = " spaced ";
  params.Barcode = "";
  auto spaced = Service().CreateProduct(params);
  ASSERT_TRUE(spaced.ok());
  auto row = c_.Query("SELECT sku_code, length(barcode), substr(barcode, 1, 3) FROM products WHERE id = ?",
                      {spaced->ID});
  EXPECT_EQ(row, std::vector<std::string>{" spaced |13|200"});
}

// The cases run one after another on the same product, so each expected row also holds what the
// earlier cases changed.
TEST_F(ProductServiceTest, UpdateMergesGivenValuesIntoTheStoredProduct) {
  int64_t size = c_.AddOption("Size");
  int64_t small = c_.AddOptionValue(size, "Small");
  int64_t large = c_.AddOptionValue(size, "Large");
  int64_t id = c_.AddProduct(
      {.name = "Tea", .sku = "SKU-T", .barcode = "B-T", .price = 5, .si_unit = "g", .box_unit = "crate", .box_qty = 6});
  c_.AddProduct({.name = "Other", .sku = "SKU-O", .barcode = "B-O"});
  c_.AddProductOption(id, size, small, 1);
  // Set to 1 so that the first case can show the flag falling back to 0: a bool has no "not given"
  // value, and the update writes whatever the params hold.
  c_.ExecElsewhere("UPDATE products SET allow_fractional_sale = 1");
  const std::string columns =
      "SELECT name, sku_code, barcode, base_price, si_unit, box_unit, box_qty, allow_fractional_sale FROM products "
      "WHERE id = ?";

  struct Case {
    std::string what;
    SaveProductParams params;
    std::string want;  // the row afterwards
  };
  SaveProductParams price_only;
  price_only.BasePrice = 12;
  SaveProductParams texts;
  texts.Name = "Green Tea";
  texts.SkuCode = " ";  // a text of blanks counts as given
  texts.SiUnit = "kg";
  texts.AllowFractionalSale = true;
  SaveProductParams zeros;
  // Zero reads as "not given" for numbers, just as the empty string does for texts, so the price
  // stays 12 and the box quantity 6.
  zeros.BoxQty = 0;
  zeros.BasePrice = 0;
  const Case cases[] = {
      {"price only; the flag is always replaced", price_only, "Tea|SKU-T|B-T|12|g|crate|6.0|0"},
      {"texts replace when not empty", texts, "Green Tea| |B-T|12|kg|crate|6.0|1"},
      {"zero numbers keep the stored ones", zeros, "Green Tea| |B-T|12|kg|crate|6.0|0"},
  };
  auto service = Service();
  for (const Case& c : cases) {
    auto updated = service.UpdateProduct(id, c.params);
    ASSERT_TRUE(updated.ok()) << c.what << ": " << updated.status().message();
    EXPECT_EQ(updated->ID, id);
    EXPECT_EQ(c_.Query(columns, {id}), std::vector<std::string>{c.want}) << c.what;
  }

  // Given options are added; the stored row stays.
  SaveProductParams add;
  add.Options.push_back({size, large, 2, 0});
  ASSERT_TRUE(service.UpdateProduct(id, add).ok());
  EXPECT_EQ(c_.Query("SELECT option_value_id FROM product_options WHERE product_id = ? ORDER BY id", {id}),
            (std::vector<std::string>{std::to_string(small), std::to_string(large)}));

  // Repeating a pair, or taking another product's code, fails and changes nothing.
  std::vector<std::string> before = c_.Query(columns, {id});
  SaveProductParams repeat;
  repeat.Name = "Changed";
  repeat.Options.push_back({size, small, 0, 0});
  SaveProductParams taken;
  taken.SkuCode = "SKU-O";
  // repeat also carries a new name. Finding the old name afterwards shows that the product's
  // update and the option insert succeed or fail together.
  for (const SaveProductParams& failing : {repeat, taken}) {
    auto failed = service.UpdateProduct(id, failing);
    ASSERT_FALSE(failed.ok());
    // rfind with position 0 looks only at the start of the message, so this is a prefix check; the
    // rest holds the params and the cause.
    EXPECT_EQ(failed.status().message().rfind("fail to update product with params product.SaveProductParams{", 0), 0u)
        << failed.status().message();
    EXPECT_FALSE(failed.status().Is(kErrProductNotFound));
    EXPECT_EQ(c_.Query(columns, {id}), before);
  }
  EXPECT_EQ(c_.Count("product_options"), 2);

  // Missing, soft-deleted or non-positive ids.
  int64_t gone = c_.AddProduct({.name = "Gone", .sku = "SKU-G", .barcode = "B-G", .deleted = true});
  // price_only worked on a live product above, so the id alone is what fails here. A soft-deleted
  // product gets the same error as an id that never existed.
  for (int64_t missing : {int64_t(0), int64_t(-4), int64_t(999), gone}) {
    auto failed = service.UpdateProduct(missing, price_only);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.status().Is(kErrProductNotFound));
    EXPECT_EQ(failed.status().message(), "product not found with id " + std::to_string(missing) + ", product not found");
  }
}

// The filter matches nothing, yet the valuation still covers the whole catalogue: 5 in stock at
// price 2 is 10 retail. Tea has no purchase line, so its cost is 0 and the whole 10 is profit. An
// empty list is written as null, not as [].
TEST_F(ProductServiceTest, ListAnswerWithoutMatchesIsNullWithTheValuation) {
  int64_t w = c_.AddWarehouse("Main");
  int64_t tea = c_.AddProduct({.name = "Tea", .sku = "SKU-T", .barcode = "B-T", .price = 2});
  c_.AddStock(w, tea, 5);
  ProductReaderService reader(NewProductReaderRepository(c_.db()));
  FindProductParams params;
  params.Name = "no such thing";
  params.WithValuation = true;
  auto found = reader.FindProduct(params);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(httpkit::ToJsonText(*found),
            R"({"products":null,"meta":{"total":0,"valuation":{"total_stock_value":0,"total_retail_value":10,)"
            R"("potential_profit":10,"total_products":1,"products_in_stock":1}}})");
}

}  // namespace
}  // namespace quelmar::product
