// The user list's "has an active session" filter sees the sessions that
// check-ins open and close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/attendance/service.h"
#include "tests/attendance/attendance_fixture.h"
#include "tests/user/access_server.h"

namespace quelmar::attendance {
namespace {

using quelmar::testing::AccessServer;
using quelmar::testing::AttendanceDb;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ActiveUserList, ListsTheUsersWhoseCheckInIsOpenToday) {
  // Pinned before the server and services exist, because which day counts as today depends on the
  // local zone.
  quelmar::testing::PinLocalZone("Asia/Karachi");
  AccessServer server;  // today is AccessServer::kToday in +05:00
  db::Database& db = server.db();
  Repository repo(db);
  AttendanceSessionRepository session_repo(db);
  DailySummaryCalculator calculator(db, repo, user::UserReaderRepository(db), user::UserWriterRepository(db));
  // These services work on the server's own database, so a punch made directly through them shows
  // up in the list fetched over HTTP.
  AttendanceSessionService sessions(repo, &calculator, session_repo);
  AttendanceEventService events = NewAttendanceEventService(db, user::UserWriterRepository(db),
                                                            settings::SettingsReaderRepository(db), sessions);
  const auto headers = server.AdminHeaders();
  server.BearerFor(7, "ann");
  server.BearerFor(8, "bob");

  auto active_ids = [&] {
    auto r = server.client().Get("/user?filter[has_active_session]=true", headers);
    EXPECT_EQ(r.status, 200) << r.body;
    // With exceptions off, a malformed body parses to a value that is not an object, so the list
    // comes back empty and the expectation fails instead of the test throwing.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::vector<int64_t> ids;
    if (body.is_object() && body["users"].is_array()) {
      for (auto& u : body["users"]) ids.push_back(u["id"]);
    }
    return ids;
  };
  auto punch = [&](int64_t user, const std::string& when) {
    auto r = events.CreateEvent({user, AttendanceDb::At(when), "manual/ui"});
    // ASSERT_TRUE returns from this lambda only; the test itself carries on after a failed punch.
    ASSERT_TRUE(r.ok()) << r.status().message();
  };

  EXPECT_THAT(active_ids(), IsEmpty());
  punch(7, std::string(AccessServer::kToday) + " 09:00+05:00");
  punch(8, std::string(AccessServer::kYesterday) + " 09:00+05:00");  // open, but not today
  // Bob's check-in from yesterday must not list him, so only 7 is expected.
  EXPECT_THAT(active_ids(), ElementsAre(7));
  punch(8, std::string(AccessServer::kToday) + " 09:30+05:00");
  // Bob's punch today opens a session for today despite yesterday's open one. ElementsAre also
  // checks order, so 8 must come before 7.
  EXPECT_THAT(active_ids(), ElementsAre(8, 7));
  punch(7, std::string(AccessServer::kToday) + " 12:00+05:00");  // closes ann's session
  // Ann's second punch of the day ends her 09:00 session, leaving bob's 09:30 one as the only open
  // session today.
  EXPECT_THAT(active_ids(), ElementsAre(8));
}

}  // namespace
}  // namespace quelmar::attendance
