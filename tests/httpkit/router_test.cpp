/*
 * Exercises routing, the wrappers around a handler, and the two file servers by calling handlers
 * directly, without a socket. Small routers are included or mounted into one top router; Serve
 * then fills a Response, InspectHead answers from the request head alone, and Table lists what was
 * registered. Most handlers write their own name and path parameters into the body, so a test can
 * tell which route ran. The file server tests use a temporary folder on disk and a set of files
 * held in memory.
 */
#include "internal/httpkit/router.h"

#include <fstream>

#include <gtest/gtest.h>

#include "internal/httpkit/static_files.h"
#include "tests/support/temp_dir.h"

namespace quelmar::httpkit {
namespace {

// The name is captured by value because the handler outlives this call. Parameters are appended as
// " key=value", so the PUT route for /product/12 answers "put id=12".
Handler Named(std::string name) {
  return [name](Request& req, Response& res) {
    res.status = 200;
    res.body = name;
    for (auto& [k, v] : req.path_params) res.body += " " + k + "=" + v;
  };
}

// A router shaped like the server's: domain routers included in order.
Router TopRouter() {
  Router product;
  product.Handle("/product", {"GET", "POST"}, Named("product"));
  Router download;
  download.Handle("/product/download", {"GET"}, Named("download"));
  Router put;
  put.Handle("/product/{id}", {"PUT"}, Named("put"));
  Router expense_put;
  expense_put.Handle("/expense/{id}", {"PUT"}, Named("expense-put"));
  Router expense_delete;
  expense_delete.Handle("/expense/{id}", {"DELETE"}, Named("expense-delete"));
  // Two domains serving one path with different methods, mounted as they are.
  Router ledger_read;
  ledger_read.Handle("/ledger", {"GET"}, Named("ledger-read"));
  Router ledger_write;
  ledger_write.Handle("/ledger", {"POST"}, Named("ledger-write"));
  // A router whose later routes take the methods an earlier one lacks.
  Router attendance;
  // Without this setting, the first route whose pattern matches owns the path, as
  // /product/download shows below. With it, a request whose method that route lacks goes on to
  // later patterns.
  attendance.LaterRoutesTakeOtherMethods();
  attendance.Handle("/attendance/devices", {"GET"}, Named("devices"));
  attendance.Handle("/attendance/devices/{id}", {"PUT"}, Named("device-put"));
  attendance.Handle("/attendance/devices/{id}", {"DELETE"}, Named("device-delete"));
  attendance.Handle("/attendance/devices/sync", {"POST"}, Named("sync"));

  Router top;
  // Order matters: download comes before the {id} route, which also matches /product/download.
  // That path therefore belongs to the download route, and a PUT to it gets 405 instead of "put
  // id=download".
  top.Include(product).Include(download).Include(put);
  // The expense routers share a pattern and are included with method lists, while the ledger
  // routers share a path without them. Either way both methods work and an unlisted one gets 405.
  top.Include(expense_put, {"PUT"}).Include(expense_delete, {"DELETE"});
  top.Include(ledger_read).Include(ledger_write);
  // The mount does not strip its prefix, so the patterns inside the attendance router carry the
  // full path.
  top.Mount("/attendance/", attendance);
  top.NotFound([](Request& req, Response& res) {
    res.status = 404;
    res.body = "json 404 " + req.path;
  });
  return top;
}

struct Case {
  const char* method;
  const char* path;
  int status;
  const char* body;
};

TEST(Router, RouteTable) {
  // The attendance rows show the fallthrough: PUT on /attendance/devices/sync reaches the earlier
  // {id} route with id=sync, while GET fits no route and gets 405. A miss below /attendance/ is
  // answered by the mounted router's own 404, but /attendance without the slash is outside the
  // mount and gets the top router's JSON answer. A trailing slash matters too: /product/ is
  // neither /product nor an {id} route with an empty id.
  const Case cases[] = {
      {"GET", "/product", 200, "product"},
      {"POST", "/product", 200, "product"},
      {"DELETE", "/product", 405, ""},
      {"GET", "/product/download", 200, "download"},
      {"PUT", "/product/download", 405, ""},  // the download route owns the path
      {"PUT", "/product/12", 200, "put id=12"},
      {"GET", "/product/12", 405, ""},
      {"GET", "/product/", 404, "json 404 /product/"},
      {"PUT", "/product/12/x", 404, "json 404 /product/12/x"},
      {"PUT", "/expense/7", 200, "expense-put id=7"},
      {"DELETE", "/expense/7", 200, "expense-delete id=7"},
      {"GET", "/expense/7", 405, ""},
      {"GET", "/ledger", 200, "ledger-read"},
      {"POST", "/ledger", 200, "ledger-write"},
      {"PUT", "/ledger", 405, ""},
      {"GET", "/attendance/devices", 200, "devices"},
      {"POST", "/attendance/devices/sync", 200, "sync"},
      {"PUT", "/attendance/devices/sync", 200, "device-put id=sync"},
      {"DELETE", "/attendance/devices/7", 200, "device-delete id=7"},
      {"GET", "/attendance/devices/sync", 405, ""},
      {"POST", "/attendance/devices/7", 405, ""},
      {"GET", "/attendance/nothing", 404, "404 page not found\n"},
      {"GET", "/attendance", 404, "json 404 /attendance"},
      {"GET", "/", 404, "json 404 /"},
  };
  Router top = TopRouter();
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response res;
    top.Serve(req, res);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
  }
}

// The table lists every route with its methods, those of a router mounted on
// a prefix included, and every prefix mount; a bare handler's paths are
// unknown to it.
TEST(Router, TableListsRoutesAndMounts) {
  Router top = TopRouter();
  top.Mount("/files/", Named("files"));
  RouteTable table = top.Table();

  using Methods = std::vector<std::string>;
  // Included routes come first in the order of inclusion, and those of the mounted router follow.
  // Routes with the same pattern stay separate entries, as the two for /expense/{id} do.
  const std::pair<std::string, Methods> routes[] = {
      {"/product", {"GET", "POST"}}, {"/product/download", {"GET"}}, {"/product/{id}", {"PUT"}},
      {"/expense/{id}", {"PUT"}},    {"/expense/{id}", {"DELETE"}},  {"/ledger", {"GET"}},
      {"/ledger", {"POST"}},         {"/attendance/devices", {"GET"}}, {"/attendance/devices/{id}", {"PUT"}},
      {"/attendance/devices/{id}", {"DELETE"}}, {"/attendance/devices/sync", {"POST"}},
  };
  // The sizes must agree before the loop, since it indexes the expected array by the table's
  // length.
  ASSERT_EQ(table.routes.size(), std::size(routes));
  for (size_t i = 0; i < table.routes.size(); ++i) {
    EXPECT_EQ(table.routes[i].pattern, routes[i].first) << i;
    EXPECT_EQ(table.routes[i].methods, routes[i].second) << i;
  }
  ASSERT_EQ(table.mounts.size(), 2u);
  EXPECT_EQ(table.mounts[0].prefix, "/attendance/");
  // The router flag tells a mounted router, whose routes are listed above, from a bare handler.
  EXPECT_TRUE(table.mounts[0].router);
  EXPECT_EQ(table.mounts[1].prefix, "/files/");
  EXPECT_FALSE(table.mounts[1].router);
}

// The body options a request's route declares, found through included
// routers and routers mounted on a prefix, with the matching Serve uses.
TEST(Router, InspectHeadFindsTheRouteOptions) {
  RouteOptions upload;
  upload.max_body_bytes = 100;
  // Returning nullopt lets the request go on to its body; a Response is the answer to give without
  // reading it.
  upload.before_body = [](const Request& head) -> std::optional<Response> {
    if (head.HasHeader("Authorization")) return std::nullopt;
    Response refusal;
    refusal.status = 401;
    return refusal;
  };
  RouteOptions capped;
  capped.max_body_bytes = 7;
  Router uploads;
  uploads.Handle("/product/upload", {"POST"}, Named("upload"), upload);
  Router items;
  // Both routes have the same pattern but only PUT has a cap, so options belong to a method's
  // route and not to the path.
  items.Handle("/item/{id}", {"PUT"}, Named("item"), capped);
  items.Handle("/item/{id}", {"POST"}, Named("item-post"));
  Router attendance;
  attendance.Handle("/attendance/import", {"POST"}, Named("import"), capped);
  Router top;
  top.Include(uploads);
  top.Include(items);
  // The empty method list accepts any method, which is why DELETE on /direct finds the cap of 7.
  top.Handle("/direct", {}, Named("direct"), capped);
  top.Mount("/attendance/", attendance);
  top.Mount("/files/", Named("files"));

  struct Case {
    std::string method, path;
    bool authorized;
    std::optional<size_t> cap;
    // The status of the early answer, or nothing when the body may be read.
    std::optional<int> answer;
  };
  // The cap and the early answer are independent: an upload without authorization still reports
  // 100 next to its 401. When no route fits, both are empty and the request is left for Serve to
  // refuse.
  const Case cases[] = {
      {"POST", "/product/upload", true, 100, std::nullopt},
      {"POST", "/product/upload", false, 100, 401},
      {"PUT", "/product/upload", false, std::nullopt, std::nullopt},  // no route for the method
      {"OPTIONS", "/product/upload", false, std::nullopt, std::nullopt},
      {"PUT", "/item/12", false, 7, std::nullopt},
      {"POST", "/item/12", false, std::nullopt, std::nullopt},  // a route without options
      {"PUT", "/item/", false, std::nullopt, std::nullopt},
      {"DELETE", "/direct", false, 7, std::nullopt},
      {"POST", "/nowhere", false, std::nullopt, std::nullopt},
      {"POST", "/attendance/import", false, 7, std::nullopt},
      {"PUT", "/attendance/import", false, std::nullopt, std::nullopt},
      {"POST", "/files/import", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request head;
    head.method = c.method;
    head.path = c.path;
    if (c.authorized) head.headers.emplace("Authorization", "yes");
    HeadVerdict verdict = top.InspectHead(head);
    EXPECT_EQ(verdict.max_body_bytes, c.cap);
    EXPECT_EQ(verdict.answer.has_value(), c.answer.has_value());
    // Reading an empty optional is undefined, so the statuses are compared only when both sides
    // have one. The line above has already reported a mismatch.
    if (verdict.answer && c.answer) {
      EXPECT_EQ(verdict.answer->status, *c.answer);
    }
  }
}

TEST(Router, CleanPath) {
  // A trailing slash survives, so /a/b/../ becomes /a/ and not /a. Dot-dot at the root stays at
  // the root, and an empty path becomes a single slash.
  const std::pair<const char*, const char*> cases[] = {
      {"/a//b", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/../b", "/b"}, {"/../a", "/a"},
      {"/a/b/", "/a/b/"}, {"//", "/"},      {"", "/"},         {"/a/b/../", "/a/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(Router, NonCanonicalPathsAreRedirected) {
  bool reached = false;
  // The wrapped handler must not run for such a path, or it would act on a request the client is
  // about to repeat at the new address.
  Handler h = CanonicalPaths([&](Request&, Response&) { reached = true; });
  Request req;
  req.method = "GET";
  req.path = "/product//12";
  // The query has to be carried into Location, or the repeated request would lose its parameters.
  req.query = "a=1";
  Response res;
  h(req, res);
  EXPECT_FALSE(reached);
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.Header("Location"), "/product/12?a=1");
}

TEST(Router, CorsOnEveryAnswerAndOptionsEndsThere) {
  int calls = 0;
  // The inner handler sets 404 and a body, so the 200 and empty body seen for OPTIONS can only
  // come from the wrapper.
  Handler h = Cors([&](Request&, Response& res) {
    ++calls;
    res.status = 404;
    res.body = "x";
  });
  for (const char* method : {"GET", "OPTIONS"}) {
    Request req;
    req.method = method;
    req.path = "/nowhere";
    Response res;
    h(req, res);
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, PUT, PATCH, DELETE");
    EXPECT_EQ(res.Header("Access-Control-Allow-Headers"), "Origin, Content-Type, Authorization");
    EXPECT_EQ(res.Header("Access-Control-Expose-Headers"), "Authorization");
    if (std::string(method) == "OPTIONS") {
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.body, "");
    }
  }
  // Two requests but one call: OPTIONS is answered before the inner handler, GET passes through.
  EXPECT_EQ(calls, 1);
}

// Serves a folder named static inside a temporary directory, with secret.txt placed beside it and
// a symbolic link inside pointing there. That gives the tests a real file just outside the served
// folder to try to reach.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "static" / "uploads");
    // The unnamed stream closes at the end of the statement, so the 17 bytes are on disk before
    // any request reads them.
    std::ofstream(dir_.path() / "static" / "uploads" / "logo.png") << "PNGDATA0123456789";
    std::ofstream(dir_.path() / "secret.txt") << "outside";
    std::filesystem::create_symlink(dir_.path() / "secret.txt", dir_.path() / "static" / "link.txt");
    server_ = FolderFileServer("/static/", (dir_.path() / "static").string());
  }
  // Calls the server with a GET request. An empty raw path means the path has no escapes, and the
  // same text is used for both forms.
  Response Get(const std::string& path, const std::string& raw = "", Headers headers = {}) {
    Request req;
    req.method = "GET";
    req.path = path;
    req.raw_path = raw.empty() ? path : raw;
    req.headers = std::move(headers);
    Response res;
    server_(req, res);
    return res;
  }
  testing::TempDir dir_;
  // Declared after dir_, so it is destroyed before the directory object.
  Handler server_;
};

TEST_F(StaticFiles, ServesFilesWithTypeAndRanges) {
  auto res = Get("/static/uploads/logo.png");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "image/png");
  EXPECT_EQ(res.body, "PNGDATA0123456789");
  EXPECT_FALSE(res.Header("Last-Modified").empty());

  // Both ends of a byte range are included and count from 0, so 3-6 of PNGDATA0123456789 is the
  // four bytes DATA, out of 17.
  auto ranged = Get("/static/uploads/logo.png", "", {{"Range", "bytes=3-6"}});
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "DATA");
  EXPECT_EQ(ranged.Header("Content-Range"), "bytes 3-6/17");

  // The range starts at 99, past the end of a 17-byte file, so there is nothing to send.
  auto bad = Get("/static/uploads/logo.png", "", {{"Range", "bytes=99-"}});
  EXPECT_EQ(bad.status, 416);

  // Sends back the time from the first answer. The file has not changed since, so the reply is 304
  // with no body.
  auto cached = Get("/static/uploads/logo.png", "", {{"If-Modified-Since", res.Header("Last-Modified")}});
  EXPECT_EQ(cached.status, 304);
  EXPECT_EQ(cached.body, "");
}

TEST_F(StaticFiles, ListsFoldersAndRedirectsToTheSlashForm) {
  auto list = Get("/static/uploads/");
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("<a href=\"logo.png\">logo.png</a>"), std::string::npos);
  auto redirect = Get("/static/uploads");
  EXPECT_EQ(redirect.status, 301);
  // The target is relative: resolved against /static/uploads it gives /static/uploads/. The links
  // in a listing are relative too and need that final slash to point into the folder.
  EXPECT_EQ(redirect.Header("Location"), "uploads/");
}

TEST_F(StaticFiles, NeverLeavesTheFolder) {
  // Each refusal is a plain 404, the same answer as for a missing file, so it does not tell
  // whether something exists outside.
  EXPECT_EQ(Get("/static/link.txt").status, 404);                          // symbolic link outside
  EXPECT_EQ(Get("/static/../secret.txt").status, 404);                     // dot-dot
  EXPECT_EQ(Get("/static/..%2fsecret.txt", "/static/..%2fsecret.txt").status, 404);  // encoded slash
  EXPECT_EQ(Get("/static/missing.png").status, 404);
}

TEST(EmbeddedFiles, ServesASetLikeAFolder) {
  // The set has no entries for folders. The img folder exists only through the prefix of
  // img/a.png, yet it must redirect and list like one on disk.
  static const embed::FileSet files = {{"index.html", "<html>"}, {"swagger.yaml", "openapi: 3.0.0"},
                                       {"img/a.png", "A"}};
  Handler h = EmbeddedFileServer("/docs/", files);
  auto get = [&](const std::string& path) {
    Request req;
    req.method = "GET";
    req.path = req.raw_path = path;
    Response res;
    h(req, res);
    return res;
  };
  EXPECT_EQ(get("/docs/").body, "<html>");
  EXPECT_EQ(get("/docs/").Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get("/docs/swagger.yaml").body, "openapi: 3.0.0");
  // The index file is served at the folder's own path, so asking for it by name redirects.
  EXPECT_EQ(get("/docs/index.html").status, 301);
  EXPECT_EQ(get("/docs/img").status, 301);
  EXPECT_NE(get("/docs/img/").body.find("a.png"), std::string::npos);
  EXPECT_EQ(get("/docs/nothing").status, 404);
}

}  // namespace
}  // namespace quelmar::httpkit
