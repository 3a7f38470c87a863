/*
 * Answers product searches and saves: request parameters become a filter or a product row, the
 * repository or writer runs it, and the result is reshaped into answer records that write their
 * own JSON. Reads go through FilterOf() and ToAnswer(), either as one response or page by page.
 * Creating a product fills in missing SKU codes and barcodes at random and tries again on a
 * duplicate, while updating merges the given fields into the stored product inside one write
 * transaction. Failures are returned as statuses whose text includes the parameters where that
 * helps to trace them.
 */
#include "internal/product/service.h"

#include <openssl/rand.h>

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/core/text.h"

namespace quelmar::product {

// ---------------------------------------------------------------------------
// Answer records

void OptionsAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject()
      .Member("option_id", OptionID)
      .Member("option_name", OptionName)
      .Member("option_value_id", OptionValueID)
      .Member("option_value_name", OptionValueName)
      .Member("add_on_price", AddOnPrice)
      .Member("qty", Qty)
      .EndObject();
}

void WarehouseQuantityAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject()
      .Member("warehouse_id", WarehouseID)
      .Member("warehouse_name", WarehouseName)
      .Member("quantity", Quantity)
      .EndObject();
}

void ProductAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject()
      .Member("id", ID)
      .Member("name", Name)
      .Member("base_price", BasePrice)
      .Member("barcode", Barcode)
      .Member("qty", Qty)
      .Member("cost_price", CostPrice)
      .Member("sku_code", SkuCode)
      .Member("options", httpkit::NullWhenEmpty(Options))
      .Member("allow_fractional_sale", AllowFractionalSale)
      .Member("si_unit", SiUnit)
      .Member("box_qty", BoxQty)
      .Member("box_unit", BoxUnit)
      .Member("warehouse_quantities", httpkit::NullWhenEmpty(WarehouseQuantities))
      .EndObject();
}

// The valuation object is nested in "meta", which is still open when it starts, so the two closing
// calls at the end close "meta" and then the whole answer. Moving one of them up would change the
// shape clients read.
void ProductResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("products", httpkit::NullWhenEmpty(Products));
  w.Key("meta").BeginObject().Member("total", Total);
  w.Key("valuation")
      .BeginObject()
      .Member("total_stock_value", Valuation.TotalStockValue)
      .Member("total_retail_value", Valuation.TotalRetailValue)
      .Member("potential_profit", Valuation.PotentialProfit)
      .Member("total_products", Valuation.TotalProducts)
      .Member("products_in_stock", Valuation.ProductsInStock)
      .EndObject();
  w.EndObject().EndObject();
}

// Takes the product by value so that its texts can be moved out; callers holding a product they no
// longer need pass it with std::move. Option ids and names come from the nested Option and
// OptionValue records, not from OptionId and OptionValueId, so rows built by NewOptionRows(),
// which set just the latter, would not give usable ids here.
ProductAnswer ToAnswer(Product p) {
  ProductAnswer a;
  a.ID = p.ID;
  a.Name = std::move(p.Name);
  a.BasePrice = p.BasePrice;
  a.Barcode = std::move(p.Barcode);
  a.Qty = p.Qty;
  a.CostPrice = p.CostPrice;
  a.SkuCode = std::move(p.SkuCode);
  a.Options.reserve(p.ProductOptions.size());
  for (ProductOption& o : p.ProductOptions) {
    // Filled by position: the order has to follow the field order of OptionsAnswer, and a swap of
    // two numeric fields could compile unnoticed.
    a.Options.push_back({o.Option.ID, std::move(o.Option.Name), o.OptionValue.ID, std::move(o.OptionValue.OptionValue),
                         o.AddonPrice, o.Qty});
  }
  a.AllowFractionalSale = p.AllowFractionalSale;
  a.SiUnit = std::move(p.SiUnit);
  a.BoxQty = p.BoxQty;
  a.BoxUnit = std::move(p.BoxUnit);
  a.WarehouseQuantities.reserve(p.WarehouseQuantities.size());
  for (WarehouseQuantity& q : p.WarehouseQuantities) {
    a.WarehouseQuantities.push_back({q.WarehouseID, std::move(q.WarehouseName), q.Quantity});
  }
  return a;
}

// ---------------------------------------------------------------------------
// Parameter texts

std::string DescribeParams(const FindProductParams& p) {
  return Describe("product.FindProductParams")
      .Field("ID", p.ID)
      .Field("Name", p.Name)
      .Field("Sku", p.Sku)
      .Field("Barcode", p.Barcode)
      .Field("Search", p.Search)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Done();
}

// CreateProduct() passes its working copy here, so the text shows the codes really tried,
// including invented ones.
std::string DescribeParams(const SaveProductParams& p) {
  return Describe("product.SaveProductParams")
      .Field("Name", p.Name)
      .Field("BasePrice", p.BasePrice)
      .Field("Qty", p.Qty)
      .Field("SkuCode", p.SkuCode)
      .Field("Barcode", p.Barcode)
      .Field("AllowFractionalSale", p.AllowFractionalSale)
      .Raw("Options", DescribeList("[]product.OptionParams", p.Options, [](const OptionParams& o) {
             return Describe("product.OptionParams")
                 .Field("OptionId", o.OptionId)
                 .Field("OptionValueId", o.OptionValueId)
                 .Field("AddOnPrice", o.AddOnPrice)
                 .Field("Qty", o.Qty)
                 .Done();
           }))
      .Field("SiUnit", p.SiUnit)
      .Field("BoxQty", p.BoxQty)
      .Field("BoxUnit", p.BoxUnit)
      .Done();
}

// ---------------------------------------------------------------------------
// Invented codes

RandomSource SystemRandom() {
  // RAND_bytes answers 1 on success; every other value is reported as false. The length is
  // narrowed to int, which is ample for the single byte randomString() asks for at a time.
  return [](unsigned char* bytes, size_t n) { return RAND_bytes(bytes, static_cast<int>(n)) == 1; };
}

// The alphabet must hold 1 to 256 characters: with none the modulo divides by zero, and with more
// the limit becomes 0 and no byte is ever accepted.
std::string randomString(std::string_view alphabet, size_t n, const RandomSource& random) {
  // One byte per draw; bytes at or above the largest multiple of the
  // alphabet's size are drawn again, so every character is equally likely.
  const unsigned size = static_cast<unsigned>(alphabet.size());
  // For the 10 digits 256 % 10 is 6, so the limit is 250: byte 137 gives index 7, while 250 to 255
  // are redrawn. For the 32 SKU characters the remainder is 0 and no byte is rejected.
  const unsigned limit = 256 - 256 % size;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Stays the first character if the source fails or 64 draws in a row are rejected, so the loop
    // always ends and the result always has n characters.
    char c = alphabet.front();
    for (int tries = 0; tries < 64; ++tries) {
      unsigned char byte = 0;
      if (!random(&byte, 1)) break;
      if (byte < limit) {
        c = alphabet[byte % size];
        break;
      }
    }
    out += c;
  }
  return out;
}

// Gives 14 characters. The alphabet leaves out I, O, 0 and 1, which are easily confused when read
// or typed.
std::string generateSkuCode(const RandomSource& random) {
  return "SKU-" + randomString("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 10, random);
}

// Gives 13 digits: the fixed prefix and ten drawn ones.
std::string generateBarcode(const RandomSource& random) { return "200" + randomString("0123456789", 10, random); }

// ---------------------------------------------------------------------------
// Services

namespace {

// Limit and Offset are not part of the filter: FindProduct() hands them to the repository
// separately, and ForEachProduct() pages by its own page_rows and does not apply them.
ProductFilter FilterOf(const FindProductParams& params) {
  ProductFilter filter;
  filter.ID = params.ID;
  filter.Name = params.Name;
  filter.Sku = params.Sku;
  filter.Barcode = params.Barcode;
  filter.Search = params.Search;
  filter.OrderBy = params.OrderBy;
  filter.OrderDirection = params.OrderDirection;
  filter.WithValuation = params.WithValuation;
  return filter;
}

}  // namespace

// Streams the matching products to fn one page at a time, so the answers of just one page are held
// at once. The status fn returns is handed back to the repository's paging.
Status ProductReaderService::ForEachProduct(const FindProductParams& params, size_t page_rows,
                                            const std::function<Status(const std::vector<ProductAnswer>&)>& fn) const {
  std::vector<ProductAnswer> answers;
  Status st = Repository->ForEachPage(FilterOf(params), page_rows, [&](std::vector<Product>& page) {
    // One vector serves all pages and keeps its capacity. fn must therefore copy whatever it needs
    // beyond its call.
    answers.clear();
    for (Product& p : page) answers.push_back(ToAnswer(std::move(p)));
    return fn(answers);
  });
  if (!st.ok()) {
    return Status::Error(fmt::format("fail to find product with params {} {}", DescribeParams(params), st.message()));
  }
  return Status::OK();
}

Result<ProductResponse> ProductReaderService::FindProduct(const FindProductParams& params) const {
  auto page = Repository->FindBy(FilterOf(params), params.Limit, params.Offset);
  if (!page.ok()) {
    return Status::Error(
        fmt::format("fail to find product with params {} {}", DescribeParams(params), page.status().message()));
  }
  ProductResponse answer;
  // A download holds the whole catalogue: sized once and moved, not grown
  // and copied.
  answer.Products.reserve(page->Products.size());
  for (Product& p : page->Products) answer.Products.push_back(ToAnswer(std::move(p)));
  answer.Total = page->Total;
  answer.Valuation = page->Valuation;
  return answer;
}

namespace {

// Sets the two ids, the price and the quantity alone; the rows name no product, and their Option
// and OptionValue records stay at their defaults.
std::vector<ProductOption> NewOptionRows(const std::vector<OptionParams>& options) {
  std::vector<ProductOption> rows;
  for (const OptionParams& o : options) {
    ProductOption row;
    row.OptionId = o.OptionId;
    row.OptionValueId = o.OptionValueId;
    row.AddonPrice = o.AddOnPrice;
    row.Qty = o.Qty;
    rows.push_back(row);
  }
  return rows;
}

constexpr int kCreateAttempts = 5;

}  // namespace

// Saves a new product and answers its id alone. A blank SKU code or barcode is invented, and a
// duplicate leads to another attempt as long as at least one of the two was invented.
Result<ProductAnswer> ProductWriterService::CreateProduct(const SaveProductParams& params) const {
  const bool sku_given = !IsBlank(params.SkuCode);
  const bool barcode_given = !IsBlank(params.Barcode);
  // A working copy, since params is const and the invented codes must also appear in the error
  // text.
  SaveProductParams used = params;
  Status last;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    // Drawn anew on each attempt. The duplicate status is not examined for which code clashed, so
    // when both are invented both are replaced.
    if (!sku_given) used.SkuCode = generateSkuCode(random_);
    if (!barcode_given) used.Barcode = generateBarcode(random_);
    Product p;
    p.Name = used.Name;
    p.BasePrice = used.BasePrice;
    p.SkuCode = used.SkuCode;
    p.Barcode = used.Barcode;
    p.AllowFractionalSale = used.AllowFractionalSale;
    p.SiUnit = used.SiUnit;
    p.BoxQty = used.BoxQty;
    p.BoxUnit = used.BoxUnit;
    p.ProductOptions = NewOptionRows(used.Options);
    auto saved = writer_->Save(p);
    if (saved.ok()) {
      ProductAnswer answer;
      answer.ID = saved->ID;
      return answer;
    }
    last = saved.status();
    // A new code can cure just a duplicate; any other failure ends the loop at once. The constant
    // tested here is the writer's, and callers get the separate kErrProductAlreadyExist instead.
    if (!last.Is(kErrProductAlreadyExists)) {
      return Status::Error(
          fmt::format("fail to create product with params {} {}", DescribeParams(used), last.message()));
    }
    // Only an invented code can be invented again.
    if (sku_given && barcode_given) {
      return Status::Coded(kErrProductAlreadyExist, 0,
                           fmt::format("{} {}", last.message(), kErrProductAlreadyExist.text));
    }
  }
  // Reached only when every attempt ended in a duplicate, so last holds the final one. A given SKU
  // code that is already taken, with a blank barcode, can end here, because changing the barcode
  // does not free the SKU code.
  return Status::Coded(kErrProductAlreadyExist, 0,
                       fmt::format("fail to create product after {} attempts: {} {}", kCreateAttempts, last.message(),
                                   kErrProductAlreadyExist.text));
}

// Changes the given fields of a stored product. Empty texts and zero numbers mean "keep what is
// stored", so this call cannot clear a name or set a price to 0.
Result<ProductAnswer> ProductWriterService::UpdateProduct(int64_t id, const SaveProductParams& params) const {
  auto not_found = [&] {
    return Status::Coded(kErrProductNotFound, 0,
                         fmt::format("product not found with id {}, {}", id, kErrProductNotFound.text));
  };
  if (id <= 0) return not_found();

  // Carries the written product out of the callback. It is set just before the callback returns
  // OK, so it may be read only after the status check below.
  std::optional<Product> saved;
  Status st = writer_->database().WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    ProductFilter lookup;
    lookup.ID = id;
    // Both this read and the save below are bound to tx, so the merge starts from the row as this
    // transaction sees it.
    auto page = repository_->WithTx(tx).FindBy(lookup, 1, 0);
    if (!page.ok()) {
      return Status::Error(
          fmt::format("fail to find product with params {} {}", DescribeParams(params), page.status().message()));
    }
    if (page->Products.empty()) return not_found();

    // Starts from the stored product so that fields not given are saved back with their present
    // values.
    Product p = page->Products.front();
    if (!params.Name.empty()) p.Name = params.Name;
    if (!params.SkuCode.empty()) p.SkuCode = params.SkuCode;
    if (!params.Barcode.empty()) p.Barcode = params.Barcode;
    if (!params.SiUnit.empty()) p.SiUnit = params.SiUnit;
    if (!params.BoxUnit.empty()) p.BoxUnit = params.BoxUnit;
    if (params.BasePrice != 0) p.BasePrice = params.BasePrice;
    if (params.BoxQty != 0) p.BoxQty = params.BoxQty;
    // Copied unconditionally, since false cannot be told from "not given"; a caller changing just
    // the name must still send the current setting.
    p.AllowFractionalSale = params.AllowFractionalSale;
    // Given options are added as new rows; the product's other rows stay, and
    // repeating a pair it already has is refused as a duplicate.
    if (!params.Options.empty()) p.ProductOptions = NewOptionRows(params.Options);

    auto written = writer_->WithTx(tx).Save(p);
    if (!written.ok()) {
      return Status::Error(
          fmt::format("fail to update product with params {} {}", DescribeParams(params), written.status().message()));
    }
    saved = std::move(written).value();
    return Status::OK();
  });
  // Passed on unwrapped, which keeps the not-found code set in the callback visible to the caller.
  if (!st.ok()) return st;
  // Holds only the main fields; options, units, cost price and warehouse quantities stay at their
  // defaults and are not a sign that the product has none.
  ProductAnswer answer;
  answer.ID = saved->ID;
  answer.Name = saved->Name;
  answer.BasePrice = saved->BasePrice;
  answer.Qty = saved->Qty;
  answer.SkuCode = saved->SkuCode;
  answer.Barcode = saved->Barcode;
  return answer;
}

}  // namespace quelmar::product
