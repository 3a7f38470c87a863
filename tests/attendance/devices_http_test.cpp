// The time-clock registry on the real server: what a creation stores, what a
// change keeps and clears, the conflict test on address and port, the 404s,
// and the list's filters, order, paging and answer form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "tests/attendance/attendance_server.h"

namespace quelmar::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Row joins these columns with "|" in this order, and each expected row in the tests is written to
// match, so adding or moving a column means rewriting those strings. NULL is printed as the word
// NULL, while an empty string leaves nothing between its bars: "4370||1" is port 4370, an empty
// comm_key and use_tcp 1.
constexpr char kColumns[] = "name, device_type, ip_address, port, comm_key, use_tcp, status, location, description";

// GoogleTest builds a new fixture object for each test, so each test has its own server_. The
// tests count on that: they write ids such as 1, 2 and 3 into targets and expected answers, which
// holds only when the table starts empty.
class DevicesHttp : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start(); }

  // Posts a device and hands back its id. The check is an EXPECT because GoogleTest's fatal ASSERT
  // macros can't be used in a function that returns a value. On any status but 201 the body isn't
  // parsed and 0 is returned, so the test goes on and fails at its next comparison too.
  int64_t Create(const std::string& body) {
    HttpResponse r = server_.Post("/attendance/devices", body);
    EXPECT_EQ(r.status, 201) << body << " -> " << r.body;
    return r.status == 201 ? json::parse(r.body)["id"].get<int64_t>() : 0;
  }
  // Reads the table directly instead of asking the list, so a test sees what was stored and not
  // how the answer presents it.
  std::string Row(int64_t id) {
    return server_.One(std::string("SELECT ") + kColumns + " FROM attendance_devices WHERE id = ?", {id});
  }
  // Returns the ids in the order of the answer, so sorting is checked along with filtering. A page
  // without devices answers null; iterating a JSON null gives no elements, and the result is an
  // empty vector. The body is const, so the "devices" key has to be there: a const lookup doesn't
  // add a missing key.
  std::vector<int64_t> Ids(const std::string& query) {
    HttpResponse r = server_.Get("/attendance/devices" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<int64_t> ids;
    const json body = json::parse(r.body);
    for (const auto& d : body["devices"]) ids.push_back(d["id"]);
    return ids;
  }

  AttendanceServer server_;
};

// The three bodies cover a minimal request, one with each field given, and one with empty values.
// Surrounding blanks go from name, address, type, location and description. Port 0 counts as not
// given and becomes 4370, an empty status becomes unknown, but an empty comm_key is stored as
// empty text and not as NULL.
TEST_F(DevicesHttp, CreationDefaults) {
  struct Case {
    std::string body;
    std::string stored;
  } cases[] = {
      {R"({"name":"Door","ip_address":"10.0.0.1"})", "Door|zkteco|10.0.0.1|4370|NULL|1|unknown|NULL|NULL"},
      // A clock asked for over UDP is stored as TCP; an update switches it.
      {R"({"name":" Gate ","ip_address":" 10.0.0.2 ","device_type":" other ","port":4371,"comm_key":"0012",)"
       R"("use_tcp":false,"status":" odd ","location":" Hall ","description":" back "})",
       "Gate|other|10.0.0.2|4371|0012|1| odd |Hall|back"},  // the status as sent
      {R"({"name":"Six","ip_address":"fe80::1","port":0,"comm_key":"","status":"","location":null})",
       "Six|zkteco|fe80::1|4370||1|unknown|NULL|NULL"},
  };
  // The cases share one table, so their addresses differ; a repeated address and port would be
  // answered with 409 instead of 201.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Row(Create(c.body)), c.stored);
  }
}

// Fields left out of a change fall into two groups. Type, port and status keep their stored
// values, while comm_key, location and description become NULL and use_tcp becomes 0. A client
// that wants to keep a location therefore has to send it again.
TEST_F(DevicesHttp, AChangeWritesWhatItGivesAndKeepsTypeStatusAndPort) {
  const int64_t id = Create(R"({"name":"Door","ip_address":"10.0.0.1","device_type":"other","port":4371,)"
                            R"("comm_key":"7","status":"online","location":"Hall","description":"d"})");
  // Only name and address are sent. Port 4371, type other and status online survive; the key "7",
  // "Hall" and "d" are cleared.
  HttpResponse r = server_.Put("/attendance/devices/" + std::to_string(id), R"({"name":"Door 2","ip_address":"10.0.0.1"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"id\":" + std::to_string(id) + "}\n");
  EXPECT_EQ(Row(id), "Door 2|other|10.0.0.1|4371|NULL|0|online|NULL|NULL");

  // This change gives every field except description, which stays NULL, and use_tcp true is now
  // stored as 1, unlike the omitted flag above.
  r = server_.Put("/attendance/devices/" + std::to_string(id),
                  R"({"name":"Door","ip_address":"10.0.0.3","device_type":"zkteco","port":4370,"use_tcp":true,)"
                  R"("comm_key":"9","status":"offline","location":"L"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Row(id), "Door|zkteco|10.0.0.3|4370|9|1|offline|L|NULL");
}

TEST_F(DevicesHttp, AddressAndPortAreOneDevicesOnly) {
  const int64_t first = Create(R"({"name":"A","ip_address":"10.0.0.1"})");
  // This address begins with the first one, so a comparison by prefix would refuse it; the 201
  // that Create expects shows that whole addresses are compared.
  const int64_t second = Create(R"({"name":"B","ip_address":"10.0.0.10"})");
  // The message names port 4370 although the first device was created without a port.
  const std::string taken = ListError("device with IP 10.0.0.1 and port 4370 already exists: device already exists", 409);
  struct Case {
    std::string method, target, body;
    int status;
    std::string answer;
  } cases[] = {
      {"POST", "/attendance/devices", R"({"name":"C","ip_address":"10.0.0.1","port":4370})", 409, taken},
      {"POST", "/attendance/devices", R"({"name":"C","ip_address":" 10.0.0.1 "})", 409, taken},
      {"POST", "/attendance/devices", R"({"name":"C","ip_address":"10.0.0.1","port":4371})", 201, R"({"id":3})"},
      // Unchanged address and port: no conflict with itself.
      {"PUT", "/attendance/devices/" + std::to_string(first), R"({"name":"A2","ip_address":"10.0.0.1"})", 200,
       R"({"id":1})"},
      {"PUT", "/attendance/devices/" + std::to_string(second), R"({"name":"B","ip_address":"10.0.0.1"})", 409, taken},
      {"PUT", "/attendance/devices/3", R"({"name":"C","ip_address":"10.0.0.1","port":4370})", 409, taken},
      {"PUT", "/attendance/devices/0", R"({"name":"C","ip_address":"10.0.0.9"})", 404,
       ListError("device with ID 0 not found: device not found", 404)},
      {"PUT", "/attendance/devices/-3", R"({"name":"C","ip_address":"10.0.0.9"})", 404,
       ListError("device with ID -3 not found: device not found", 404)},
      {"DELETE", "/attendance/devices/99", "", 404, ListError("device with ID 99 not found: device not found", 404)},
      {"DELETE", "/attendance/devices/" + std::to_string(second), "", 200, R"({"id":2})"},
      {"DELETE", "/attendance/devices/" + std::to_string(second), "", 404,
       ListError("device with ID 2 not found: device not found", 404)},
  };
  // The order of the cases matters. The third creates device 3, which a later PUT tries to move
  // onto device 1's port, and device 2 must still exist for its refused change before it is
  // deleted. Its second DELETE then answers 404.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    HttpResponse r = server_.client().Send(c.method, c.target, c.body, server_.Admin());
    EXPECT_EQ(r.status, c.status);
    // Successful answers end in a line break and the error bodies don't, so the break is added
    // here and the table above leaves it out.
    EXPECT_EQ(r.body, c.status == 409 || c.status == 404 ? c.answer : c.answer + "\n");
  }
  // Refused requests must leave no trace: no row for the rejected creations, and device 3 still on
  // port 4371. Device 1 has its new name and device 2 is gone.
  EXPECT_THAT(server_.Query("SELECT id, name, ip_address, port FROM attendance_devices ORDER BY id"),
              ElementsAre("1|A2|10.0.0.1|4370", "3|C|10.0.0.1|4371"));
}

TEST_F(DevicesHttp, TheListFiltersOrdersPagesAndAnswersItsForm) {
  // An empty list is answered as null, not as []. Without paging parameters the answer reports
  // page 1 and a limit of 1000.
  EXPECT_EQ(server_.Get("/attendance/devices").body,
            "{\"devices\":null,\"meta\":{\"total\":0,\"page\":1,\"limit\":1000}}\n");
  // The three devices get ids 1, 2 and 3. "hall" stands in the location of the first and the
  // description of the third, so the search has to look in both columns, while the location filter
  // finds just the first.
  Create(R"({"name":"Bravo","ip_address":"10.0.0.1","location":"Hall","comm_key":"5"})");
  Create(R"({"name":"alpha","ip_address":"10.0.0.2","device_type":"other","status":"online"})");
  Create(R"({"name":"Charlie","ip_address":"192.168.1.5","description":"near the hall door"})");

  // Without a usable sort key the highest id comes first. Ids below 1 don't filter. Name, address
  // and location match by part, but device_type needs the whole value: "othe" finds nothing. An
  // unknown key such as password falls back to the default order and its direction is dropped,
  // while an unknown direction on a known key sorts ascending.
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  } cases[] = {
      {"", {3, 2, 1}},
      {"?filter[id]=0", {3, 2, 1}},
      {"?filter[id]=-1", {3, 2, 1}},
      {"?filter[id]=2", {2}},
      {"?filter[name]=A", {3, 2, 1}},
      {"?filter[name]=alp", {2}},
      {"?filter[device_type]=other", {2}},
      {"?filter[device_type]=othe", {}},
      {"?filter[ip_address]=10.0", {2, 1}},
      {"?filter[status]=unknown", {3, 1}},
      {"?filter[location]=hal", {1}},
      {"?filter[search]=HALL", {3, 1}},
      {"?sort[order_by]=name", {1, 3, 2}},  // upper case sorts first
      {"?sort[order_by]=name&sort[direction]=DESC", {2, 3, 1}},
      {"?sort[order_by]=password&sort[direction]=asc", {3, 2, 1}},
      {"?sort[order_by]=id&sort[direction]=sideways", {1, 2, 3}},
      {"?page[limit]=2&page[number]=2", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Ids(c.query), c.ids);
  }
  // Page 3 at 10 a page starts after 20 rows, past the end of three. The total still counts all
  // matches, and devices is null again.
  json paged = json::parse(server_.Get("/attendance/devices?page[number]=3&page[limit]=10").body);
  EXPECT_EQ(paged["meta"], json::parse(R"({"total":3,"page":3,"limit":10})"));
  EXPECT_TRUE(paged["devices"].is_null());

  // ordered_json keeps the keys as they were sent; plain json would sort them by name and hide a
  // change of order.
  const nlohmann::ordered_json listed = nlohmann::ordered_json::parse(server_.Get("/attendance/devices?filter[id]=1").body);
  // A reference into listed, which has to stay alive while it is used.
  const nlohmann::ordered_json& one = listed["devices"][0];
  std::vector<std::string> keys;
  for (auto it = one.begin(); it != one.end(); ++it) keys.push_back(it.key());
  // Device 1 was created without a description, and its entry has no such key.
  EXPECT_THAT(keys, ElementsAre("id", "name", "device_type", "ip_address", "port", "comm_key", "use_tcp", "status",
                                "last_sync_at", "location", "created_at", "updated_at"));
  EXPECT_EQ(one["comm_key"], "5");
  // No sync has taken place, and the key is still present with empty text. A device without a
  // comm_key, checked next, loses that key altogether.
  EXPECT_EQ(one["last_sync_at"], "");
  EXPECT_FALSE(json::parse(server_.Get("/attendance/devices?filter[id]=2").body)["devices"][0].contains("comm_key"));

  // Stamps are stored in the server's offset and answered in UTC to the
  // second.
  const std::string stored = server_.One("SELECT created_at FROM attendance_devices WHERE id = 1");
  EXPECT_TRUE(std::regex_search(stored, std::regex(R"(\+05:00$)"))) << stored;
  const std::string answered = one["created_at"].get<std::string>();
  EXPECT_TRUE(std::regex_match(answered, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << answered;
  auto a = ParseRfc3339(answered);
  auto s = ParseStoredTime(stored);
  // Both parses must succeed before their values are read below, hence the fatal check.
  ASSERT_TRUE(a.ok() && s.ok());
  // The instants are compared, so the different offsets don't matter. The answer cuts fractions
  // off and doesn't round: a stamp stored at 10:00:00.9 is answered as 10:00:00.
  EXPECT_EQ(a->utc, std::chrono::floor<std::chrono::seconds>(s->utc));
}

}  // namespace
}  // namespace quelmar::testing
