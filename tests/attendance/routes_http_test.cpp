// The attendance router and its decoders on the real server: which route
// answers which method and path, and each route's refusals with their texts
// in the order they are tested; a refusal of the decoder comes before the
// token check, and token refusals answer a list like every other error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/attendance/attendance_server.h"

namespace quelmar::testing {
namespace {

// One request and the answer it must get. Rows are initialised by position, so the order of these
// members is part of the tables handed to Run. `prefix` stands last and has a default, which lets
// the rows that are compared in full leave it out.
struct Case {
  std::string method;
  std::string target;
  std::string body;
  int status;
  std::string answer;   // the whole body, or its start when `prefix`
  bool prefix = false;  // `answer` is the body's start
};

// One server serves the whole suite, so what a test stores is still there for the tests after it.
// ListRefusals expects the event list to be empty (`"events":null,"total":0`), which holds only
// while no test here stores an event.
class AttendanceRoutes : public ::testing::Test {
 protected:
  // Runs once, before the first test. User 2 is the one the check-in bodies name when the user
  // itself must not be the reason for a refusal; 999 is the id that finds nobody.
  static void SetUpTestSuite() {
    server_ = new AttendanceServer();
    server_->Start();
    server_->AddUser(2, "ann");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Sends the rows in order, all with the same headers. The checks are EXPECTs, so a row that
  // fails does not hide the rows after it, and the trace names the row. It shows only the first 80
  // bytes of the body, which keeps the 500-byte notes out of a failure's text.
  static void Run(const std::vector<Case>& cases, const httpkit::Headers& headers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 80));
      HttpResponse r = server_->client().Send(c.method, c.target, c.body, headers);
      EXPECT_EQ(r.status, c.status) << r.body;
      if (c.prefix) {
        // An answer shorter than the expected start is compared as it is and fails: substr from
        // position 0 cuts at the end of the string and does not throw.
        EXPECT_EQ(r.body.substr(0, c.answer.size()), c.answer) << r.body;
      } else {
        EXPECT_EQ(r.body, c.answer);
      }
    }
  }
  // The tables that test a route's own refusals go through here. With the admin's headers the
  // token check passes, so the refusal seen is the route's.
  static void Run(const std::vector<Case>& cases) { Run(cases, server_->Admin()); }

  static AttendanceServer* server_;
};
AttendanceServer* AttendanceRoutes::server_ = nullptr;

// "sync" stands where a device id may stand, and the method decides how it is read. PUT and DELETE
// take it for an id and refuse it, POST reaches the sync and complains about its body, and GET
// answers 405. Unknown paths below /attendance/ get a plain text page, while the bare /attendance
// gets JSON whose message is a string and not a list.
TEST_F(AttendanceRoutes, Routing) {
  Run({
      {"GET", "/attendance/check-in", "", 405, ""},
      {"GET", "/attendance/unknown", "", 404, "404 page not found\n"},
      {"GET", "/attendance/", "", 404, "404 page not found\n"},
      {"GET", "/attendance", "", 404, "{\"message\":\"route /attendance not found\"}\n"},
      {"PUT", "/attendance/devices/sync", "{}", 400, ListError("invalid device id: sync")},
      {"DELETE", "/attendance/devices/sync", "", 400, ListError("invalid device id: sync")},
      {"GET", "/attendance/devices/sync", "", 405, ""},
      {"POST", "/attendance/devices/sync", "{}", 400, ListError("start_date is required")},
      {"GET", "/attendance/sessions/rebuild", "", 405, ""},
      {"PATCH", "/attendance/holidays/1", "{}", 405, ""},
      {"POST", "/attendance/events", "{}", 405, ""},
      {"GET", "/attendance/devices/1/x", "", 404, "404 page not found\n"},
  });
  // Run compares the status and the body only, so the content type of the plain text page needs a
  // request of its own.
  HttpResponse plain = server_->client().Get("/attendance/unknown", server_->Admin());
  EXPECT_EQ(plain.Header("Content-Type"), "text/plain; charset=utf-8");
}

// The first and third rows prove the order together: without a token, `{}` is refused with 400 by
// the decoder, and only a body that decodes gets as far as the 401. A handler that checked the
// token first would answer 401 to both.
TEST_F(AttendanceRoutes, TheDecoderAnswersBeforeTheTokenAndTokenRefusalsAreLists) {
  Run(
      {
          {"POST", "/attendance/check-in", "{}", 400, ListError("user_id is required and must be greater than 0")},
          {"GET", "/attendance/events?filter[user_id]=0", "", 400, ListError("user_id must be greater than 0")},
          {"POST", "/attendance/check-in", R"({"user_id":2})", 401, ListError("invalid token", 401)},
          {"GET", "/attendance/active-sessions", "", 401, ListError("invalid token", 401)},
          {"GET", "/attendance/holidays", "", 401, ListError("invalid token", 401)},
      },
      {});
  // A token that is present but means nothing gets the same status and text as no token at all.
  Run({{"GET", "/attendance/events", "", 401, ListError("invalid token", 401)}},
      {{"Authorization", "Bearer not-a-token"}});
}

// The checks run in the order body, user_id, notes, user lookup. A body of `null`, a null user_id
// and a missing one are all refused like 0, whereas "2" in quotes already fails in decoding, as
// text is not turned into a number. The row with user_id 0 and 501 bytes of notes shows that
// user_id is tested before the notes.
TEST_F(AttendanceRoutes, CheckInRefusals) {
  const std::string kRequired = ListError("user_id is required and must be greater than 0");
  // The limit is measured in bytes: 501 letters are over it, and so are 251 characters of two
  // bytes each, which would pass if characters were counted.
  const std::string kNotes = ListError("notes cannot exceed 500 characters");
  Run({
      {"POST", "/attendance/check-in", "not json", 400, R"({"message":["unable to decode request body: )", true},
      {"POST", "/attendance/check-in", R"({"user_id":"2"})", 400,
       R"({"message":["unable to decode request body: )", true},
      {"POST", "/attendance/check-in", "{}", 400, kRequired},
      {"POST", "/attendance/check-in", "null", 400, kRequired},
      {"POST", "/attendance/check-in", R"({"user_id":null})", 400, kRequired},
      {"POST", "/attendance/check-in", R"({"user_id":0})", 400, kRequired},
      {"POST", "/attendance/check-in", R"({"user_id":-1})", 400, kRequired},
      {"POST", "/attendance/check-in", R"({"user_id":2,"notes":")" + std::string(501, 'a') + "\"}", 400, kNotes},
      // 251 two-byte characters are 502 bytes.
      {"POST", "/attendance/check-in", R"({"user_id":2,"notes":")" + [] {
         std::string s;
         for (int i = 0; i < 251; ++i) s += "\xC3\xA9";
         return s;
       }() + "\"}",
       400, kNotes},
      {"POST", "/attendance/check-in", R"({"user_id":0,"notes":")" + std::string(501, 'a') + "\"}", 400, kRequired},
      {"POST", "/attendance/check-in", R"({"user_id":999})", 400, ListError("user with ID 999 not found")},
  });
}

// Rows with two bad values pin the order of the checks: for events id comes first, then user_id,
// the dates and last the page. A bare month as the end is not stretched to its last day when the
// ends are compared, so 2025-03-15 to 2025-03 is refused while 2025-03 to 2025-03-15 passes.
// Active sessions answer 200 even with `x` for the user and the limit.
TEST_F(AttendanceRoutes, ListRefusals) {
  const std::string kStartForm = ListError("filter[start_date] must be in YYYY-MM-DD or YYYY-MM format");
  const std::string kEndForm = ListError("filter[end_date] must be in YYYY-MM-DD or YYYY-MM format");
  const std::string kAfter = ListError("filter[start_date] cannot be after filter[end_date]");
  std::vector<Case> cases = {
      {"GET", "/attendance/events?filter[id]=x", "", 400, ListError("id x is not valid")},
      {"GET", "/attendance/events?filter[user_id]=x", "", 400, ListError("user_id x is not valid")},
      {"GET", "/attendance/events?filter[user_id]=-2", "", 400, ListError("user_id must be greater than 0")},
      {"GET", "/attendance/events?filter[id]=x&filter[user_id]=0", "", 400, ListError("id x is not valid")},
      {"GET", "/attendance/events?filter[user_id]=0&filter[start_date]=bad", "", 400,
       ListError("user_id must be greater than 0")},
      {"GET", "/attendance/events?filter[start_date]=2025-02-30&page[limit]=x", "", 400, kStartForm},
      {"GET", "/attendance/events?filter[start_date]=2025-03-15&filter[end_date]=2025-03", "", 400, kAfter},
      {"GET", "/attendance/events?filter[start_date]=2025-03&filter[end_date]=2025-03-15", "", 200,
       R"({"events":null,"total":0})"},
      {"GET", "/attendance/events?filter[start_date]=%202025-03-01%20", "", 200, R"({"events":null,"total":0})"},
      {"GET", "/attendance/events?filter[start_date]=%20%20", "", 200, R"({"events":null,"total":0})"},
      {"GET", "/attendance/events?page[limit]=abc", "", 400, ListError("limit abc is not valid")},
      {"GET", "/attendance/events?page[number]=x", "", 400, ListError("number x is not valid")},
      {"GET", "/attendance/daily-summary?filter[user_id]=abc", "", 400,
       ListError("filter[user_id] must be a valid integer")},
      {"GET", "/attendance/daily-summary?filter[user_id]=0&filter[start_date]=x", "", 400,
       ListError("filter[user_id] must be greater than 0")},
      {"GET", "/attendance/daily-summary?filter[only_deductions]=yes", "", 200,
       R"({"summaries":null,"meta":{"total":0}})"},
      {"GET", "/attendance/monthly-summary?filter[only_deductions]=yes&filter[user_id]=2", "", 200,
       R"({"summaries":null,"meta":{"total":0}})"},
      {"GET", "/attendance/active-sessions?filter[user_id]=x&page[limit]=x", "", 200,
       R"({"sessions":null,"total":0})"},
  };
  // Both summary routes must refuse dates alike, so they share these rows. Dates are tested before
  // the page: 2025-02-29 does not exist and hides the bad limit, while 2024-02-29 is a real leap
  // day, so the bad page number is what gets reported.
  for (const std::string route : {"daily-summary", "monthly-summary"}) {
    const std::string base = "/attendance/" + route + "?";
    cases.push_back({"GET", base + "filter[start_date]=2025-3-01", "", 400, kStartForm});
    cases.push_back({"GET", base + "filter[start_date]=2025-03&filter[end_date]=2025-13", "", 400, kEndForm});
    cases.push_back({"GET", base + "filter[start_date]=2025-04&filter[end_date]=2025-03-31", "", 400, kAfter});
    cases.push_back({"GET", base + "filter[end_date]=2025-02-29&page[limit]=x", "", 400, kEndForm});
    cases.push_back({"GET", base + "filter[end_date]=2024-02-29&page[number]=x", "", 400,
                     ListError("number x is not valid")});
  }
  // The list answers end in a newline that the literals above leave out. It is added here to the
  // 200 rows alone, because ListError already gives the whole body of a refusal.
  for (Case& c : cases) {
    if (c.status == 200) c.answer += "\n";
  }
  Run(cases);
}

// The fields are tested in the order name, ip_address, port, comm_key, and the first fault wins:
// "::1" with port -1 and key "x" reports the port. The key travels as text, so the number 123
// fails in decoding, and 4294967296 is one above the largest value allowed. A blank name counts as
// missing, but a space before the key's digits is refused. On PUT the id in the path is tested
// before the body.
TEST_F(AttendanceRoutes, DeviceRefusals) {
  // Only the start of the message, with the quote and the brackets left open, so the rows using it
  // must set `prefix`; compared in full they would fail.
  const std::string kUndecodable = R"({"message":["unable to decode request body: )";
  Run({
      {"GET", "/attendance/devices?filter[id]=x", "", 400, ListError("id x is not valid")},
      {"GET", "/attendance/devices?page[limit]=x", "", 400, ListError("limit x is not valid")},
      {"POST", "/attendance/devices", "nope", 400, kUndecodable, true},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"10.0.0.1","port":"4370"})", 400, kUndecodable,
       true},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"10.0.0.1","comm_key":123})", 400, kUndecodable,
       true},
      {"POST", "/attendance/devices", "{}", 400, ListError("name is required")},
      {"POST", "/attendance/devices", R"({"name":"  ","ip_address":"  "})", 400, ListError("name is required")},
      {"POST", "/attendance/devices", R"({"name":"A"})", 400, ListError("ip_address is required")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":" ","port":-1})", 400,
       ListError("ip_address is required")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"clock.local"})", 400,
       ListError("ip_address must be an IPv4 or IPv6 address")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"10.0.0.256","port":70000})", 400,
       ListError("ip_address must be an IPv4 or IPv6 address")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"10.0.0.1","port":65536})", 400,
       ListError("port must be between 1 and 65535")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"::1","port":-1,"comm_key":"x"})", 400,
       ListError("port must be between 1 and 65535")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"10.0.0.1","comm_key":"12a"})", 400,
       ListError("comm_key must be a whole number from 0 to 4294967295")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"10.0.0.1","comm_key":"-1"})", 400,
       ListError("comm_key must be a whole number from 0 to 4294967295")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"10.0.0.1","comm_key":"4294967296"})", 400,
       ListError("comm_key must be a whole number from 0 to 4294967295")},
      {"POST", "/attendance/devices", R"({"name":"A","ip_address":"10.0.0.1","comm_key":" 12"})", 400,
       ListError("comm_key must be a whole number from 0 to 4294967295")},
      {"PUT", "/attendance/devices/abc", "nope", 400, ListError("invalid device id: abc")},
      {"PUT", "/attendance/devices/1", R"({"ip_address":"10.0.0.1"})", 400, ListError("name is required")},
      {"DELETE", "/attendance/devices/abc", "", 400, ListError("invalid device id: abc")},
      {"DELETE", "/attendance/devices/1.5", "", 400, ListError("invalid device id: 1.5")},
  });
}

// The two routes read the same fields but refuse differently. The sync treats a blank start_date
// as missing and says it is required; the rebuild has only the format text for a missing date and
// also refuses a leading space. Their texts for a body that does not decode differ too.
TEST_F(AttendanceRoutes, TaskRequestRefusals) {
  const std::string kUndecodable = R"({"message":["unable to decode request body: )";
  // `more` is raw JSON put in after end_date, so it has to bring its own leading comma, as in
  // `,"device_id":0`.
  auto sync = [](const std::string& start, const std::string& end, const std::string& more = "") {
    return R"({"start_date":")" + start + R"(","end_date":")" + end + "\"" + more + "}";
  };
  auto rebuild = [](const std::string& start, const std::string& end) {
    return R"({"start_date":")" + start + R"(","end_date":")" + end + "\"}";
  };
  const std::string s = "/attendance/devices/sync", r = "/attendance/sessions/rebuild";
  // A bare month gets a text of its own: "2025-03" is answered with "invalid start_date format",
  // whereas "2025-3-1" gets the one that names YYYY-MM-DD. The order of the dates is tested before
  // device_id, so 03-02 to 03-01 with device 0 reports the dates. A range of a single day is
  // valid, which lets the next row reach the device check.
  Run({
      {"POST", s, "nope", 400, kUndecodable, true},
      {"POST", s, R"({"start_date":1})", 400, kUndecodable, true},
      {"POST", s, sync("2025-03-01", "2025-03-02", R"(,"device_id":"7")"), 400, kUndecodable, true},
      {"POST", s, "{}", 400, ListError("start_date is required")},
      {"POST", s, sync("  ", "2025-03-01"), 400, ListError("start_date is required")},
      {"POST", s, sync("2025-03-01", ""), 400, ListError("end_date is required")},
      {"POST", s, sync("2025/03/01", "x"), 400, ListError("start_date must be in YYYY-MM-DD format")},
      {"POST", s, sync("2025-02-30", "2025-03-01"), 400, ListError("start_date must be in YYYY-MM-DD format")},
      {"POST", s, sync("2025-03-01", "2025-3-1"), 400, ListError("end_date must be in YYYY-MM-DD format")},
      {"POST", s, sync("2025-03", "2025-03-01"), 400, ListError("invalid start_date format")},
      {"POST", s, sync("2025-03-01", "2025-04"), 400, ListError("invalid end_date format")},
      {"POST", s, sync("2025-03-02", "2025-03-01", R"(,"device_id":0)"), 400,
       ListError("start_date cannot be after end_date")},
      {"POST", s, sync("2025-03-01", "2025-03-01", R"(,"device_id":0)"), 400,
       ListError("device_id must be greater than 0")},
      {"POST", s, sync("2025-03-01", "2025-03-01", R"(,"device_id":-4)"), 400,
       ListError("device_id must be greater than 0")},
      {"POST", r, "", 400, ListError("invalid JSON format")},
      {"POST", r, "nope", 400, ListError("invalid JSON format")},
      {"POST", r, R"({"end_date":7})", 400, ListError("invalid JSON format")},
      {"POST", r, "{}", 400, ListError("start_date must be in YYYY-MM-DD format")},
      {"POST", r, rebuild(" 2025-03-01", "2025-03-01"), 400, ListError("start_date must be in YYYY-MM-DD format")},
      {"POST", r, rebuild("2025-03-01", ""), 400, ListError("end_date must be in YYYY-MM-DD format")},
      {"POST", r, rebuild("2025-03", "2025-03-01"), 400, ListError("invalid start_date format")},
      {"POST", r, rebuild("2025-03-01", "2025-04"), 400, ListError("invalid end_date format")},
      {"POST", r, rebuild("2025-03-02", "2025-03-01"), 400, ListError("start_date cannot be after end_date")},
  });
}

// What a request asks for: the payload written, the answer given.
TEST_F(AttendanceRoutes, TaskRequestsAreQueued) {
  // Hides the outer Case inside this test. `answer` starts after the task_id, which is known only
  // at run time. The payload has its keys in alphabetical order while the answer puts start_date
  // first, and a null device_id appears in neither. Spaces around a date are gone from both.
  struct Case {
    std::string target, body, answer, payload;
  } cases[] = {
      {"/attendance/devices/sync", R"({"start_date":" 2999-03-01 ","end_date":"2999-03-01","device_id":null})",
       R"("message":"Manual device sync task has been queued successfully","start_date":"2999-03-01",)"
       R"("end_date":"2999-03-01"})",
       R"({"end_date":"2999-03-01","start_date":"2999-03-01"})"},
      {"/attendance/devices/sync", R"({"start_date":"2999-04-01","end_date":"2999-04-02","device_id":7})",
       R"("message":"Manual device sync task has been queued successfully","start_date":"2999-04-01",)"
       R"("end_date":"2999-04-02","device_id":7})",
       R"({"device_id":7,"end_date":"2999-04-02","start_date":"2999-04-01"})"},
      {"/attendance/sessions/rebuild", R"({"start_date":"2999-03-01","end_date":"2999-03-01"})",
       R"("message":"Rebuild sessions task has been queued successfully","start_date":"2999-03-01",)"
       R"("end_date":"2999-03-01"})",
       R"({"end_date":"2999-03-01","start_date":"2999-03-01"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResponse r = server_->Post(c.target, c.body);
    EXPECT_EQ(r.status, 202);
    // The id comes from the table and not from the answer, so the comparison below also proves
    // that the answer names the row just written.
    const std::string id = server_->One("SELECT MAX(id) FROM tasks");
    EXPECT_EQ(r.body, R"({"task_id":)" + id + "," + c.answer + "\n");
    EXPECT_EQ(server_->One("SELECT payload FROM tasks WHERE id = ?", {std::stoll(id)}), c.payload);
    // Each runs (a range after today: nothing to do) before the next is
    // asked, which therefore never joins it.
    server_->WaitQuiet();
  }
}

// POST and PUT must refuse the same bodies, so the loop gives each method the four undecodable
// bodies and the six bad dates, 20 rows in all. Dates are not trimmed: the last one differs from a
// valid date by a trailing space only. An empty date gets the format text too.
TEST_F(AttendanceRoutes, HolidayRefusals) {
  const std::string kInvalidJson = ListError("invalid JSON format");
  const std::string kDate = ListError("date must be in YYYY-MM-DD format");
  std::vector<Case> cases;
  for (const std::string method : {"POST", "PUT"}) {
    const std::string target = method == "POST" ? "/attendance/holidays" : "/attendance/holidays/1";
    for (const char* body : {"x", R"({"date":5})", R"({"date":"2025-03-23","name":7})", "[]"}) {
      cases.push_back({method, target, body, 400, kInvalidJson});
    }
    for (const char* date : {"2025-3-23", "23-03-2025", "2025-03-2", "", "2025/03/23", "2025-03-23 "}) {
      cases.push_back({method, target, R"({"date":")" + std::string(date) + R"(","name":"x"})", 400, kDate});
    }
  }
  cases.push_back({"PUT", "/attendance/holidays/1", R"({"id":"1","date":"2025-03-23"})", 400, kInvalidJson});
  // A bare month, which the start_date and end_date filters of the other lists accept, is refused
  // here.
  cases.push_back({"GET", "/attendance/holidays?date=2025-03", "", 400, kDate});
  cases.push_back({"GET", "/attendance/holidays/x", "", 400, ListError("invalid holiday ID")});
  cases.push_back({"DELETE", "/attendance/holidays/abc", "", 400, ListError("invalid holiday ID")});
  Run(cases);
}

}  // namespace
}  // namespace quelmar::testing
