// The product and option routes behind a real listener, with the permission
// wrapper: as the administrator and as a clerk granted only ("product", "read").
#include <gtest/gtest.h>

#include "internal/options/handlers.h"
#include "internal/product/handlers.h"
#include "tests/user/access_server.h"

namespace quelmar::product {
namespace {

using quelmar::testing::AccessServer;
using quelmar::testing::HttpResponse;

// Answer to a database error that the routes don't translate. In the table a PUT that takes
// another product's sku_code gets it with status 500, so the constraint's text stays out of the
// body, while a POST with a taken code gets a 409 that does carry that text.
constexpr char kServerError[] = R"({"message":"something went wrong while processing request","status_code":500})";
// Sent with status 401, the same status a missing token gets, so only the body tells a user
// without the permission from a request without a login ("invalid token").
constexpr char kNotAllowed[] =
    R"({"message":"you are not allowed to access this resource, please check permissions","status_code":401})";

// GoogleTest builds a new fixture for each TEST_F, so each test starts its own server and seeds
// its own rows. The SQL and the expected bodies use literal ids and rely on numbering that starts
// at 1.
class ProductRoutesTest : public ::testing::Test {
 protected:
  // The options domain is added first because the product domain takes its validator, which checks
  // the option pairs of a POST or PUT. Add hands back a reference, so the same options object can
  // still be mounted after the product routes.
  ProductRoutesTest()
      : server_([](httpkit::Router& router, AccessServer& s) {
          auto& options = s.Add(std::make_unique<options::Domain>(s.deps()));
          s.Add(std::make_unique<Domain>(s.deps(), options.Validator())).Mount(router);
          options.Mount(router);
        }) {
    // This one grant has to cover both GET /product and GET /options, since the clerk gets 200
    // from each. POST and PUT need something more and answer the clerk with kNotAllowed.
    auto granted = server_.permissions().AddPermission("clerk", "product", "read");
    EXPECT_TRUE(granted.ok());
  }

  enum class As { kAdmin, kClerk, kNobody };
  // kNobody yields no headers at all, so the request arrives without a token rather than with a
  // bad one. The clerk is recognised by the role name in the token, which must match the one
  // granted in the constructor.
  httpkit::Headers Headers(As as) const {
    switch (as) {
      case As::kAdmin: return server_.AdminHeaders();
      case As::kClerk: return {{"Authorization", server_.BearerFor(7, "clerk")}};
      default: return {};
    }
  }
  HttpResponse Send(const std::string& method, const std::string& target, const std::string& body, As as) const {
    return server_.client().Send(method, target, body, Headers(as));
  }
  // Runs one INSERT and returns the new row's id. The checks are EXPECT because ASSERT can't be
  // used in a function that returns a value; a failed insert is recorded and gives 0, an id that
  // none of the seeded rows has.
  int64_t Exec(const std::string& sql) {
    auto conn = server_.db().Acquire();
    EXPECT_TRUE(conn.ok());
    auto id = (*conn)->Insert(sql);
    EXPECT_TRUE(id.ok()) << id.status().message();
    return id.ok() ? *id : 0;
  }

  AccessServer server_;
};

// Follows seeded rows through to the exact JSON. Tea has stock of 3 + 2 = 5, a cost of 80 and a
// price of 100, which gives a stock value of 400, a retail value of 500 and a profit of 100.
TEST_F(ProductRoutesTest, ListAnswersProductsWithOptionsStockAndValuation) {
  int64_t size = Exec("INSERT INTO options (name) VALUES ('Size')");
  int64_t large = Exec("INSERT INTO option_values (option_id, option_value) VALUES (1, 'Large')");
  int64_t tea = Exec(
      "INSERT INTO products (name, sku_code, barcode, base_price, si_unit, box_qty, box_unit) "
      "VALUES ('Tea <b>', 'SKU-T', '2001', 100, 'g', 12, 'box')");
  Exec("INSERT INTO product_options (product_id, option_id, option_value_id, addon_price, qty) VALUES (1, 1, 1, 2.5, 0)");
  Exec("INSERT INTO warehouses (name, location) VALUES ('Main', 'here')");
  Exec("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (1, 1, 3)");
  // Warehouse 2 has no row in warehouses. Its stock must still count towards qty and be listed,
  // with an empty warehouse_name.
  Exec("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (2, 1, 2)");
  Exec("INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, created_at) "
       "VALUES (1, 1, 5, 80, '2025-01-01 00:00:00')");
  // Coffee has neither stock nor cost. The id filter keeps it out of products and of total, but
  // the valuation covers the whole catalogue: it raises total_products to 2 and leaves
  // products_in_stock at 1.
  Exec("INSERT INTO products (name, sku_code, barcode, base_price) VALUES ('Coffee', 'SKU-C', '2002', 7)");
  // The inserts above wrote these ids as the literal 1, so the test stops here if the numbering
  // ever differs, before the long body comparison fails for a less obvious reason.
  ASSERT_EQ(size, 1);
  ASSERT_EQ(large, 1);
  ASSERT_EQ(tea, 1);

  HttpResponse r = Send("GET", "/product?filter[id]=1", "", As::kClerk);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body,
            R"({"products":[{"id":1,"name":"Tea \u003cb\u003e","base_price":100,"barcode":"2001","qty":5,)"
            R"("cost_price":80,"sku_code":"SKU-T","options":[{"option_id":1,"option_name":"Size",)"
            R"("option_value_id":1,"option_value_name":"Large","add_on_price":2.5,"qty":0}],)"
            R"("allow_fractional_sale":false,"si_unit":"g","box_qty":12,"box_unit":"box",)"
            R"("warehouse_quantities":[{"warehouse_id":1,"warehouse_name":"Main","quantity":3},)"
            R"({"warehouse_id":2,"warehouse_name":"","quantity":2}]}],)"
            R"("meta":{"total":1,"valuation":{"total_stock_value":400,"total_retail_value":500,)"
            R"("potential_profit":100,"total_products":2,"products_in_stock":1}}})"
            "\n");

  // Ascending by qty puts Coffee (0) before Tea (5), so page 2 with one row a page holds Tea, id
  // 1. The total of 2 counts the matching products, not the rows on the page.
  r = Send("GET", "/product?sort[order_by]=qty&sort[direction]=asc&page[limit]=1&page[number]=2", "", As::kAdmin);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"({"products":[{"id":1,)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("total":2,)"), std::string::npos) << r.body;

  // "SI" finds "Size", so the name filter matches part of a name and ignores case.
  r = Send("GET", "/options?filter[name]=SI", "", As::kClerk);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"options":[{"id":1,"name":"Size","option_values":[{"id":1,"name":"Large"}]}],)"
                    R"("meta":{"total":1}})"
                    "\n");
}

// Every route's refusals and answers, in the order of the route table.
TEST_F(ProductRoutesTest, StatusTable) {
  Exec("INSERT INTO options (name) VALUES ('Size')");              // option 1
  Exec("INSERT INTO option_values (option_id, option_value) VALUES (1, 'S')");  // value 1
  Exec("INSERT INTO options (name) VALUES ('Color')");             // option 2
  Exec("INSERT INTO option_values (option_id, option_value) VALUES (2, 'Red')");  // value 2
  // Product 1 owns the codes that later cases collide with, and product 2 is the one the PUT cases
  // change. The first product created through the API therefore gets id 3.
  Exec("INSERT INTO products (name, sku_code, barcode, base_price) VALUES ('Taken', 'SKU-TAKEN', 'B-TAKEN', 1)");
  Exec("INSERT INTO products (name, sku_code, barcode, base_price) VALUES ('Tea', 'SKU-TEA', 'B-TEA', 3)");

  struct Case {
    std::string method, target, body;
    As as;
    int status;
    std::string want;  // the whole body, or a part of it when it starts with '~'
  };
  // The cases share one server and run in order, so a new case that creates a product shifts the
  // ids expected after it. They also pin the order of the checks: an invalid body from kNobody
  // gets 400, not 401, so the schema is checked before the token. With both filter[id]=x and
  // page[number]=y wrong, only the page number is reported. The name "   J" passes the minimum
  // length of 2 with its blanks and is trimmed afterwards, and a blank sku_code counts as missing,
  // which leads to the five attempts.
  const Case cases[] = {
      // GET /product
      {"GET", "/product?format=csv", "", As::kAdmin, 400, "~Additional property format is not allowed"},
      {"GET", "/product?filter[id]=abc", "", As::kAdmin, 400,
       R"({"message":["id abc is not valid"],"status_code":400})"},
      {"GET", "/product?filter[id]=", "", As::kClerk, 200, "~\"total\":2,"},
      {"GET", "/product?sort[direction]=ASC", "", As::kAdmin, 400, "~sort[direction] must be one of the following"},
      {"GET", "/product?page[limit]=x", "", As::kAdmin, 400,
       R"({"message":["limit x is not valid"],"status_code":400})"},
      {"GET", "/product", "", As::kNobody, 401, R"({"message":"invalid token","status_code":401})"},
      {"GET", "/product?filter[search]=B-TEA", "", As::kClerk, 200, "~{\"products\":[{\"id\":2,\"name\":\"Tea\""},
      // POST /product
      {"POST", "/product", R"({"name":"Jam","base_price":2})", As::kClerk, 401, kNotAllowed},
      {"POST", "/product", R"({"name":"J","base_price":2})", As::kNobody, 400,
       "~String length must be greater than or equal to 2, name"},
      {"POST", "/product", "{", As::kAdmin, 400, R"({"message":["not valid json content"],"status_code":400})"},
      {"POST", "/product", R"({"base_price":2})", As::kAdmin, 400, "~name is required, (root)"},
      {"POST", "/product", R"({"name":"   J","base_price":2,"options":null})", As::kAdmin, 201, R"({"id":3})"},
      {"POST", "/product", R"({"name":"Jam","base_price":2,"options":[{"option_id":1,"option_value_id":1}]})",
       As::kAdmin, 400, "~add_on_price is required"},
      {"POST", "/product",
       R"({"name":"Jam","base_price":2,"options":[{"option_id":1,"option_value_id":1,"add_on_price":1.5}]})",
       As::kAdmin, 400, "~Invalid type. Expected: integer, given: number"},
      {"POST", "/product",
       R"({"name":"Jam","base_price":2,"options":[{"option_id":1,"option_value_id":2,"add_on_price":1}]})",
       As::kAdmin, 400,
       R"({"message":["option id: 1, option values id: 2, option value does not belongs to option"],"status_code":400})"},
      {"POST", "/product",
       R"({"name":"Jam","base_price":2,"options":[{"option_id":0,"option_value_id":2,"add_on_price":1}]})",
       As::kAdmin, 400, R"({"message":["option id: 0, unable to find option"],"status_code":400})"},
      {"POST", "/product",
       R"({"name":"Jam","base_price":2,"options":[{"option_id":9,"option_value_id":2,"add_on_price":1}]})",
       As::kAdmin, 400, R"({"message":["option id: 9, unable to find option"],"status_code":400})"},
      {"POST", "/product", R"({"name":"Jam","base_price":2,"barcode":"B-TAKEN","sku_code":" "})", As::kAdmin, 409,
       R"({"message":["fail to create product after 5 attempts: product already exists: UNIQUE constraint failed: )"
       R"(products.barcode product already exist"],"status_code":409})"},
      {"POST", "/product", R"({"name":"Jam","base_price":2,"barcode":"B-TAKEN","sku_code":"SKU-JAM"})", As::kAdmin,
       409,
       R"({"message":["product already exists: UNIQUE constraint failed: products.barcode product already exist"],)"
       R"("status_code":409})"},
      {"POST", "/product",
       R"({"name":"Jam","base_price":2,"sku_code":" SKU-JAM ","options":[{"option_id":2,"option_value_id":2,"add_on_price":1}]})",
       As::kAdmin, 201, R"({"id":4})"},
      // PUT /product/{id}
      {"PUT", "/product/2", R"({"base_price":12})", As::kClerk, 401, kNotAllowed},
      {"PUT", "/product/2", R"({"base_price":"12"})", As::kNobody, 400, "~Invalid type. Expected: number, given: string"},
      {"PUT", "/product/abc", R"({"base_price":12})", As::kAdmin, 400,
       R"({"message":["id abc is not valid"],"status_code":400})"},
      {"PUT", "/product/0", R"({"base_price":12})", As::kAdmin, 400,
       R"({"message":["product not found with id 0, product not found"],"status_code":400})"},
      {"PUT", "/product/99", R"({})", As::kAdmin, 400,
       R"({"message":["product not found with id 99, product not found"],"status_code":400})"},
      {"PUT", "/product/2", R"({"options":[{"option_id":1,"option_value_id":2,"add_on_price":0}]})", As::kAdmin, 400,
       "~option value does not belongs to option"},
      {"PUT", "/product/2", R"({"sku_code":"SKU-TAKEN"})", As::kAdmin, 500, kServerError},
      {"PUT", "/product/2", R"({"base_price":12})", As::kAdmin, 200, R"({"id":2})"},
      {"DELETE", "/product/2", "", As::kAdmin, 405, ""},
      // GET /options
      {"GET", "/options?filter[id]=x", "", As::kClerk, 400, R"({"message":["id x is not valid"],"status_code":400})"},
      {"GET", "/options?filter[id]=x&page[number]=y", "", As::kClerk, 400,
       R"({"message":["number y is not valid"],"status_code":400})"},
      {"GET", "/options?filter[id]=2", "", As::kClerk, 200,
       R"({"options":[{"id":2,"name":"Color","option_values":[{"id":2,"name":"Red"}]}],"meta":{"total":1}})"},
      {"GET", "/options", "", As::kNobody, 401, R"({"message":"invalid token","status_code":401})"},
  };
  // The checks are EXPECT, so one wrong answer doesn't hide the cases after it. The message
  // carries method, target and body because many cases share a target.
  for (const Case& c : cases) {
    HttpResponse r = Send(c.method, c.target, c.body, c.as);
    std::string what = c.method + " " + c.target + " " + c.body;
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.body;
    // An empty want isn't a wildcard: it falls through to the exact comparison, so the 405 for
    // DELETE must have an empty body.
    if (!c.want.empty() && c.want[0] == '~') {
      EXPECT_NE(r.body.find(c.want.substr(1)), std::string::npos) << what << "\n" << r.body;
    } else if (c.status == 200 || c.status == 201) {
      // Successful answers end with a newline after the JSON and refusals don't, hence the two
      // exact comparisons.
      EXPECT_EQ(r.body, c.want + "\n") << what;
    } else {
      EXPECT_EQ(r.body, c.want) << what;
    }
  }

  // What the table wrote: the trimmed name, the stored option, the merged update.
  EXPECT_EQ(server_.Query("SELECT name, sku_code LIKE 'SKU-%', length(barcode) FROM products WHERE id = 3"),
            std::vector<std::string>{"J|1|13"});
  // The request sent " SKU-JAM " with blanks. The route trims it, for the service itself stores a
  // supplied code exactly as given.
  EXPECT_EQ(server_.Query("SELECT sku_code FROM products WHERE id = 4"), std::vector<std::string>{"SKU-JAM"});
  // The single row belongs to product 4. The POSTs and the PUT refused for a wrong option pair
  // must have left nothing here.
  EXPECT_EQ(server_.Query("SELECT option_id, option_value_id, addon_price, qty FROM product_options"),
            std::vector<std::string>{"2|2|1|0.0"});
  // The PUT that tried SKU-TAKEN changed nothing, and the one that sent only base_price kept the
  // name and the code.
  EXPECT_EQ(server_.Query("SELECT name, sku_code, base_price, allow_fractional_sale FROM products WHERE id = 2"),
            std::vector<std::string>{"Tea|SKU-TEA|12|0"});
  // Two seeded products plus the two answered with 201; a refused POST that still left a row would
  // show up here.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM products"), std::vector<std::string>{"4"});
}

}  // namespace
}  // namespace quelmar::product
