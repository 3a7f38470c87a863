// GET and PUT /settings and the logo upload against the real server.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/imaging/decode.h"
#include "internal/imaging/png.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace quelmar {
namespace {

using nlohmann::json;
using testing::HttpResponse;

// Server and database are shared, so settings changed by one test are seen by the next. The seed
// row test has to run before the tests that update the row; gtest keeps the order of declaration,
// but shuffling would break it.
class SettingsRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::ServerProcess();
    server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static httpkit::Headers Admin() { return {{"Authorization", "Bearer " + testing::TokenFor(1, "admin")}}; }
  static testing::HttpClient Client() { return testing::HttpClient(server_->port()); }

  // Reads the row back through the API, so the tests compare what a client would see. An answer
  // that isn't JSON makes parse throw, which fails the test.
  static json Settings() {
    HttpResponse r = Client().Get("/settings", Admin());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["settings"];
  }

  static HttpResponse Put(const std::string& body) { return Client().Put("/settings", body, Admin()); }

  // One colour throughout, except that the first column is fully transparent whatever `a` is. The
  // greying test uses that column to see whether transparency survives.
  static std::string Png(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    imaging::Image img(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = img.Pixel(x, y);
        p[0] = r, p[1] = g, p[2] = b, p[3] = (x == 0 ? 0 : a);
      }
    }
    return *imaging::EncodePng(img);
  }

  // Builds a form with one file part. An empty `part_type` leaves out the part's Content-Type line
  // altogether. The CRLF after `data` belongs to the closing boundary, so empty data makes a file
  // of zero bytes.
  static HttpResponse Upload(const std::string& data, const std::string& filename,
                             const std::string& part_type = "image/png", const std::string& field = "file") {
    std::string body = "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
                       filename + "\"\r\n";
    if (!part_type.empty()) body += "Content-Type: " + part_type + "\r\n";
    body += "\r\n" + data + "\r\n--BOUNDARY--\r\n";
    httpkit::Headers headers = Admin();
    headers.emplace("Content-Type", "multipart/form-data; boundary=BOUNDARY");
    return Client().Post("/settings/logo-image", body, headers);
  }

  // Reads the file from the server's folder rather than over HTTP, so it shows what the upload
  // wrote to disk. If it can't be decoded, the failure is recorded and an empty image returned, so
  // the caller never uses a missing one.
  static imaging::Image StoredLogo() {
    std::ifstream in(server_->dir().path() / "static" / "uploads" / "company-logo.png", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto img = imaging::Decode(bytes.str());
    EXPECT_TRUE(img.ok());
    return img.ok() ? *img : imaging::Image();
  }

  static testing::ServerProcess* server_;
};
testing::ServerProcess* SettingsRoutes::server_ = nullptr;

TEST_F(SettingsRoutes, ANewDatabaseAnswersTheSeedRow) {
  HttpResponse r = Client().Get("/settings", Admin());
  ASSERT_EQ(r.status, 200);
  // This json type sorts object members by name, so the order of members can only be checked on
  // the raw text, as the end of the test does.
  json body = json::parse(r.body);
  EXPECT_TRUE(body["meta"].is_null());
  json s = body["settings"];
  EXPECT_EQ(s["id"], 1);
  EXPECT_EQ(s["business_name"], "My Shop");
  EXPECT_EQ(s["address"], "Shop Address");
  EXPECT_EQ(s["tax_number"], "123456789");
  EXPECT_EQ(s["currency_symbol"], "Rs");
  EXPECT_EQ(s["timezone"], "Asia/Karachi");
  EXPECT_EQ(s["company_shift_start_time"], "09:00");
  EXPECT_EQ(s["company_shift_end_time"], "18:00");
  EXPECT_EQ(s["prevent_overselling"], false);
  EXPECT_EQ(s["logo_image"], "");
  EXPECT_EQ(s["vat_percentage"], 0);
  EXPECT_EQ(s["shop_opening_balance"], 0);
  // The answer's members in their declared order.
  EXPECT_EQ(r.body.rfind("{\"settings\":{\"id\":1,\"business_name\":\"My Shop\",\"address\":\"Shop Address\"", 0), 0u);
  // Only the name is looked for, because the time differs from run to run.
  EXPECT_NE(r.body.find(",\"created_at\":\""), std::string::npos);
  // The 15 characters include the final newline.
  EXPECT_EQ(r.body.substr(r.body.size() - 15), "},\"meta\":null}\n");
}

TEST_F(SettingsRoutes, UpdateRules) {
  // Sets known values different from the seed, so that the cases below can tell a kept value from
  // a default.
  ASSERT_EQ(Put(R"({"business_name":"Corner","vat_percentage":17,"shop_opening_balance":250,)"
                R"("logo_image":"/x.png","bill_note":"thanks"})")
                .status,
            200);
  // The rows build on each other and their order matters: "{}" must still find 17 before a later
  // row sets vat_percentage to 0. An empty business_name and a zero shop_opening_balance count as
  // not given and keep the old value, while an empty logo_image and a zero vat_percentage are
  // stored.
  struct Case {
    const char* body;
    const char* field;
    json want;
  } cases[] = {
      {"{}", "business_name", "Corner"},
      {R"({"business_name":""})", "business_name", "Corner"},
      {R"({"shop_opening_balance":0})", "shop_opening_balance", 250},
      {"{}", "vat_percentage", 17},
      {R"({"logo_image":""})", "logo_image", ""},
      {R"({"vat_percentage":0})", "vat_percentage", 0},
      {R"({"prevent_overselling":true})", "prevent_overselling", true},
      {R"({"timezone":"Europe/Paris"})", "timezone", "Europe/Paris"},
      {"{}", "bill_note", "thanks"},
  };
  for (const auto& c : cases) {
    // Taken right before the update, so the stamp must be fine enough to differ between requests
    // that follow closely. Even "{}" has to move it.
    std::string before = Settings()["updated_at"];
    HttpResponse r = Put(c.body);
    ASSERT_EQ(r.status, 200) << c.body << " " << r.body;
    EXPECT_EQ(r.body, "{\"id\":1}\n");
    json after = Settings();
    EXPECT_EQ(after[c.field], c.want) << c.body;
    EXPECT_NE(after["updated_at"], before) << "every update stamps updated_at";
  }
}

TEST_F(SettingsRoutes, RefusedBodies) {
  // The second message needs the R"j( delimiter because it contains (root)", whose last two
  // characters would end a plain raw string. Schema errors name the field after the comma; text
  // that isn't JSON gets one general message.
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"vat_percentage":150})", R"({"message":["Must be less than or equal to 100, vat_percentage"],"status_code":400})"},
      {R"({"colour":"red"})", R"j({"message":["Additional property colour is not allowed, (root)"],"status_code":400})j"},
      {R"({"prevent_overselling":"yes"})",
       R"({"message":["Invalid type. Expected: boolean, given: string, prevent_overselling"],"status_code":400})"},
      {"{", R"({"message":["not valid json content"],"status_code":400})"},
  };
  for (const auto& c : cases) {
    HttpResponse r = Put(c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.message) << c.body;
  }
}

TEST_F(SettingsRoutes, GuardedByTheSettingsPairs) {
  HttpResponse none = Client().Get("/settings");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"message":"invalid token","status_code":401})");
  httpkit::Headers clerk = {{"Authorization", "Bearer " + server_->UserToken(7, "clerk")}};
  // The body is a valid "{}" so that the request gets past decoding and the refusal comes from the
  // permission check.
  HttpResponse refused = Client().Put("/settings", "{}", clerk);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body,
            R"({"message":"you are not allowed to access this resource, please check permissions","status_code":401})");
  // A body that fails decoding answers 400 before any token check.
  EXPECT_EQ(Client().Put("/settings", "{", clerk).status, 400);
}

// The wanted sizes fit a box of 576 x 96 with the proportions kept and fractions dropped. 1000 x
// 100 shrinks by 0.576 to 576 x 57.6, so 57; 100 x 400 shrinks by 0.24 to 24 x 96. 300 x 50
// already fits and isn't enlarged. 6000 x 5 would come to a height of 0.48 and is kept at 1.
TEST_F(SettingsRoutes, LogoUploadFitsGreysAndStores) {
  struct Case {
    int w, h, want_w, want_h;
  } cases[] = {{1000, 100, 576, 57}, {300, 50, 300, 50}, {100, 400, 24, 96}, {6000, 5, 576, 1}};
  // The file name stays the same for each logo, so the "v" value must change with an upload;
  // otherwise a browser could go on showing its cached copy.
  std::string previous;
  for (const auto& c : cases) {
    json before = Settings();
    // The upper-case extension is accepted here, whereas an upper-case content type is refused in
    // the test below.
    HttpResponse r = Upload(Png(c.w, c.h, 200, 40, 40), "logo.PNG");
    ASSERT_EQ(r.status, 200) << r.body;
    json answer = json::parse(r.body);
    std::string address = answer["logo_image"];
    EXPECT_EQ(address.rfind("/static/uploads/company-logo.png?v=", 0), 0u);
    EXPECT_NE(address, previous);
    previous = address;
    json after = Settings();
    EXPECT_EQ(after["logo_image"], address);
    // The upload writes to the same row as PUT /settings and must leave the other fields as they
    // were.
    EXPECT_EQ(after["vat_percentage"], before["vat_percentage"]);
    EXPECT_EQ(after["business_name"], before["business_name"]);
    imaging::Image logo = StoredLogo();
    EXPECT_EQ(logo.width, c.want_w);
    EXPECT_EQ(logo.height, c.want_h);
  }
  // 300 x 50 keeps its pixels: grey by BT.601, the transparent column kept.
  ASSERT_EQ(Upload(Png(300, 50, 200, 40, 40), "logo.png").status, 200);
  imaging::Image logo = StoredLogo();
  // Taken well away from the transparent first column.
  const uint8_t* opaque = logo.Pixel(5, 5);
  EXPECT_EQ(opaque[0], 88);  // 0.299*200 + 0.587*40 + 0.114*40 = 87.84
  // Equal channels make it grey; 87.84 is rounded to 88, not cut to 87.
  EXPECT_EQ(opaque[0], opaque[1]);
  EXPECT_EQ(opaque[3], 255);
  EXPECT_EQ(logo.Pixel(0, 5)[3], 0);
  EXPECT_EQ(Client().Get("/static/uploads/company-logo.png").status, 200);
}

TEST_F(SettingsRoutes, LogoUploadRefusals) {
  std::string png = Png(10, 10, 1, 2, 3);
  // Each row spoils one thing about an otherwise good upload, except the last: its 2097152 bytes
  // are exactly 2 MiB, and the form around them takes the body past that. It is still under the
  // route's cap of 2112 KiB, so the answer is this 400 and not a 413, and it comes before the data
  // is found not to be a picture.
  struct Case {
    std::string data, filename, part_type, field;
    const char* message;
  } cases[] = {
      {png, "logo.gif", "image/png", "file",
       R"({"message":["failed to upload logo image: unsupported image type \".gif\"; use PNG, JPEG, or WebP"],"status_code":400})"},
      {png, "logo.png", "image/gif", "file",
       R"({"message":["only PNG, JPEG, or WebP images are allowed"],"status_code":400})"},
      {png, "logo.png", "IMAGE/PNG", "file",
       R"({"message":["only PNG, JPEG, or WebP images are allowed"],"status_code":400})"},
      {"", "logo.png", "image/png", "file", R"({"message":["empty file"],"status_code":400})"},
      {png, "logo.png", "image/png", "picture", R"({"message":["failed to get uploaded file"],"status_code":400})"},
      {std::string(2097152, 'x'), "logo.png", "image/png", "file",
       R"({"message":["file exceeds maximum size of 2 MB or is not a valid multipart form"],"status_code":400})"},
  };
  // Earlier tests may have stored a logo, so the address is compared with its value at this point
  // and not with a fixed one.
  std::string address = Settings()["logo_image"];
  for (const auto& c : cases) {
    HttpResponse r = Upload(c.data, c.filename, c.part_type, c.field);
    EXPECT_EQ(r.status, 400) << c.filename << " " << c.part_type;
    EXPECT_EQ(r.body, c.message);
  }
  // With no content type on the part, the upload gets past the type check and fails only at
  // decoding. Just the start of the message is compared, since the rest gives the decoder's
  // reason.
  HttpResponse garbage = Upload("not a picture", "logo.png", "");
  EXPECT_EQ(garbage.status, 400);
  EXPECT_NE(garbage.body.find("failed to upload logo image: failed to decode image"), std::string::npos)
      << garbage.body;
  EXPECT_EQ(Settings()["logo_image"], address) << "a refused upload leaves the row alone";
}

}  // namespace
}  // namespace quelmar
