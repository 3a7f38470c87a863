// The device sync and the session rebuild on the real server with its
// workers, reading fake time clocks on loopback: what a sync stores and
// logs, what the rebuild it asks for leaves, the ranges and zones of both,
// how requests join waiting tasks, a day whose rebuild fails midway, and a
// rebuild cut off by a stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/attendance/attendance_server.h"
#include "tests/support/fake_time_clock.h"

namespace quelmar::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// Builds a punch as a clock reports it, a wall time without a zone. The server supplies the
// offset: 8:30:45 is stored as 08:30:45+05:00 under the fixture's default zone.
ClockRecord At(const std::string& number, int y, int mo, int d, int h, int mi, int s) {
  return ClockRecord{number, y, mo, d, h, mi, s};
}

// The lines of the rebuild among a task log.
bool IsRebuildLine(const std::string& line) {
  // Some icons are used by both tasks, so those entries carry words as well: "Deleting existing"
  // belongs to the rebuild and "Deleting auto-logout" to the sync. A new kind of rebuild line has
  // to be added here, or Part counts it among the sync's lines.
  for (const char* start : {"\U0001F504 Starting session rebuild", "\U0001F4C5 ", "\U0001F5D1\uFE0F  Deleting existing",
                            "\U0001F528 ", "\U0001F4CA ", "\u2705 Updated daily summary", "\u2705 Successfully processed",
                            "\U0001F389 Session rebuild", "\u274C Failed to update daily summary",
                            "\u274C Failed to recalculate"}) {
    // rfind with position 0 can match only at the start of the line, so this is a test for a
    // prefix.
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

// Each test has a server of its own, unlike the suite of the route tests. The tests rely on that
// when they expect the first device and the first task to have id 1. The usual path is Clock, then
// Device with its port, Post to queue a task, WaitQuiet, and then queries on the tables and the
// log.
class SyncHttp : public ::testing::Test {
 protected:
  // The offsets written in the tests depend on this zone: Karachi is at +05:00 in all the dates
  // used.
  explicit SyncHttp(const std::string& zone = "Asia/Karachi") : server_(zone) {}
  void SetUp() override { server_.Start(); }

  // A fake clock on loopback serving `options`.
  FakeTimeClock& Clock(FakeClockOptions options) {
    // The vector holds pointers so that the reference returned stays valid when a later clock
    // makes the vector grow. A clock runs until the end of the test, even after its device row has
    // been deleted.
    clocks_.push_back(std::make_unique<FakeTimeClock>(std::move(options)));
    Status started = clocks_.back()->Start();
    EXPECT_TRUE(started.ok()) << started.message();
    return *clocks_.back();
  }
  // A device row through the route; a UDP clock is switched by a change.
  int64_t Device(const std::string& name, int port, bool tcp = true, const std::string& key = "",
                 const std::string& type = "") {
    json body = {{"name", name}, {"ip_address", "127.0.0.1"}, {"port", port}, {"use_tcp", tcp}};
    // An empty key or type is left out of the body and not sent as an empty string, so the route
    // sees the field as absent.
    if (!key.empty()) body["comm_key"] = key;
    if (!type.empty()) body["device_type"] = type;
    HttpResponse made = server_.Post("/attendance/devices", body.dump());
    EXPECT_EQ(made.status, 201) << made.body;
    // The answer is parsed only after a 201, as reading an id from a refusal would throw. On
    // failure the id is 0 and the test goes on with the failure recorded.
    const int64_t id = made.status == 201 ? json::parse(made.body)["id"].get<int64_t>() : 0;
    if (!tcp) {
      // The change sends the whole body again because this route requires the name just as the
      // creating one does.
      HttpResponse changed = server_.Put("/attendance/devices/" + std::to_string(id), body.dump());
      EXPECT_EQ(changed.status, 200) << changed.body;
    }
    return id;
  }
  json Post(const std::string& target, const std::string& body, int status = 202) {
    HttpResponse r = server_.Post(target, body);
    EXPECT_EQ(r.status, status) << r.body;
    // With exceptions turned off, an answer that is not JSON becomes a discarded value. The test
    // then fails in its comparison, after the status check has already printed the body.
    return json::parse(r.body, nullptr, false);
  }
  void WaitQuiet() { server_.WaitQuiet(); }
  // Waits until the tasks have logged `text` `times` times (lines they
  // write after their last commit).
  void WaitForLog(const std::string& text, int times = 1) {
    // Counts over the whole log since the server started, whatever NewLog has already returned. A
    // test that waits for the same line from a second run must therefore ask for two.
    auto count = [&] {
      const std::string log = server_.process().Stderr();
      int n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count() < times) {
      if (std::chrono::steady_clock::now() > deadline) {
        // Giving up adds a failure but does not end the test, so the checks that follow still show
        // what state the server was in.
        ADD_FAILURE() << "never logged: " << text;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The tasks' log lines (without their time stamps) written since the
  // last call.
  Lines NewLog() {
    // Reads the whole log again and skips the lines already seen: after a call that ended at 12
    // complete lines, `seen_` is 12 and the next call starts at index 12. Tests also call it and
    // drop the result, to put earlier lines behind them before an exact comparison.
    std::istringstream in(server_.process().Stderr());
    Lines lines;
    const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
      if (in.eof()) break;  // a line still being written: the next call reads it
      if (n < seen_) continue;
      // Moved on before the filters below, so a line they drop is not looked at again.
      seen_ = n + 1;
      std::smatch m;
      // A line without a time stamp does not come from the tasks' log and is dropped.
      if (!std::regex_match(line, m, stamp)) continue;
      const std::string text = m[1];
      // The start-up lines of the workers and of the scheduler's threads,
      // which may come after the first call on a busy machine.
      if (text.find("Worker") != std::string::npos || text.find("worker pool") != std::string::npos ||
          text.find("job scheduler") != std::string::npos || text.find("task handlers") != std::string::npos ||
          text.starts_with("Started job ")) {
        continue;
      }
      lines.push_back(text);
    }
    return lines;
  }
  // Splits the log by task and keeps the order within each part. The sync still logs after it has
  // queued the rebuild, and another worker may have started on that by then, so the lines of the
  // two can mix. Only the order inside each part can be relied on.
  static Lines Part(const Lines& log, bool rebuild) {
    Lines out;
    for (const std::string& line : log) {
      if (IsRebuildLine(line) == rebuild) out.push_back(line);
    }
    return out;
  }

  AttendanceServer server_;
  std::vector<std::unique_ptr<FakeTimeClock>> clocks_;
  // Number of complete lines of the server's error output that NewLog has gone through, filtered
  // ones included.
  int seen_ = 0;
};

TEST_F(SyncHttp, ATcpSyncStoresThePunchesAndItsRebuildPairsThem) {
  // The last argument is the number the clock knows her by: the records for "1" below end up as
  // punches of user 2.
  server_.AddUser(2, "ann", 1);
  FakeClockOptions options;
  options.data.records = {At("1", 2024, 3, 15, 8, 30, 45), At("1", 2024, 3, 15, 17, 0, 0)};
  FakeTimeClock& clock = Clock(options);
  const int64_t device = Device("Door", clock.port());
  NewLog();

  json answer = Post("/attendance/devices/sync", R"({"start_date":"2024-03-15","end_date":"2024-03-15"})");
  EXPECT_EQ(answer, json::parse(R"({"task_id":1,"message":"Manual device sync task has been queued successfully",)"
                                R"("start_date":"2024-03-15","end_date":"2024-03-15"})"));
  WaitQuiet();
  WaitForLog("Session rebuild completed");
  EXPECT_THAT(server_.Query("SELECT user_id, event_time, source FROM attendance_events ORDER BY id"),
              ElementsAre("2|2024-03-15 08:30:45+05:00|device_sync", "2|2024-03-15 17:00:00+05:00|device_sync"));
  EXPECT_THAT(server_.Query("SELECT user_id, work_date, entry_time, exit_time, status FROM attendance_sessions"),
              ElementsAre("2|2024-03-15|2024-03-15 08:30:45+05:00|2024-03-15 17:00:00+05:00|completed"));
  // The admin has no punches and still gets a row of zeros, so a rebuild writes summaries for
  // users without sessions too.
  EXPECT_THAT(server_.Query("SELECT user_id, total_sessions, completed_sessions FROM attendance_daily_summary "
                            "ORDER BY user_id"),
              ElementsAre("1|0|0", "2|1|1"));
  // `reference_id = 0` is a comparison in SQL and yields 1 or 0. The sync's reference is thus only
  // required to differ from zero, while the rebuild's must be zero.
  EXPECT_THAT(server_.Query("SELECT id, task_type, reference_type, reference_id = 0, status, priority, max_retries, "
                            "payload FROM tasks ORDER BY id"),
              ElementsAre(::testing::StartsWith("1|device_manual_sync|device_sync|0|completed|1|3|"
                                                R"({"end_date":"2024-03-15","start_date":"2024-03-15"})"),
                          "2|rebuild_sessions|session_rebuild|1|completed|1|3|"
                          R"({"end_date":"2024-03-15","start_date":"2024-03-15"})"));
  EXPECT_EQ(server_.One("SELECT status, last_sync_at IS NOT NULL FROM attendance_devices"), "online|1");
  std::vector<int> commands;
  for (const TranscriptEntry& e : clock.Transcript()) commands.push_back(e.cmd);
  // Pins the whole conversation with the clock: a command that is added, lost or moved fails here.
  EXPECT_THAT(commands, ElementsAre(1000, 1100, 201, 50, 1503, 1504, 1502, 1001));

  const std::string d = "2024-03-15";
  const Lines log = NewLog();
  // The order of the lines is also the order of the work: auto-logout punches go before the clock
  // is contacted, and the rebuild is asked for after all events are stored.
  EXPECT_THAT(Part(log, false),
              ElementsAre("\U0001F504 Starting manual sync for date range: " + d + " to " + d,
                          "\U0001F5D1\uFE0F  Deleting auto-logout events for date range: " + d + " to " + d,
                          "\U0001F5D1\uFE0F  Deleted 0 auto-logout events for date range " + d + " to " + d,
                          "\u2705 Successfully deleted auto-logout events for date range",
                          "\U0001F517 Connecting to device " + std::to_string(device) + ": Door (127.0.0.1:" +
                              std::to_string(clock.port()) + ")",
                          "INFO Connected to the device with session_id:1", "INFO Device has been disconnected",
                          "\U0001F4E1 Retrieved 2 total events from device 1",
                          "\U0001F50D Filtering events for date range: " + d + " to " + d,
                          "\U0001F50D Event date: 2024-03-15 08:30:45 +0500, Event date only: " + d + ", Start: " + d +
                              ", End: " + d,
                          "\u2705 Processing event from " + d + " (within date range)",
                          "\U0001F50D Event date: 2024-03-15 17:00:00 +0500, Event date only: " + d + ", Start: " + d +
                              ", End: " + d,
                          "\u2705 Processing event from " + d + " (within date range)",
                          "\u2705 Synced 2 events from device 1 (Door)",
                          "\U0001F389 Manual sync completed. Total events synced: 2",
                          "\U0001F504 Enqueuing rebuild sessions task for date range: " + d + " to " + d,
                          "\u2705 Rebuild sessions task enqueued successfully with ID: 2"));
  EXPECT_THAT(Part(log, true),
              ElementsAre("\U0001F504 Starting session rebuild for date range: " + d + " to " + d,
                          "\U0001F4C5 Processing date: " + d, "\U0001F5D1\uFE0F  Deleting existing sessions for " + d,
                          "\U0001F528 Rebuilding sessions for " + d,
                          "\U0001F5D1\uFE0F  Deleting existing daily summaries for " + d,
                          "\U0001F4CA Recalculating daily summaries for " + d,
                          "\u2705 Updated daily summary for user 2 (ann) on " + d,
                          "\u2705 Updated daily summary for user 1 (admin) on " + d,
                          "\U0001F4CA Recalculated daily summaries for 2 users on " + d,
                          "\u2705 Successfully processed " + d,
                          "\U0001F389 Session rebuild completed. Total dates processed: 1"));

  // Again: nothing new is stored, the punches count as synced.
  Post("/attendance/devices/sync", R"({"start_date":"2024-03-15","end_date":"2024-03-15"})");
  WaitQuiet();
  WaitForLog("Session rebuild completed", 2);
  EXPECT_EQ(server_.One("SELECT COUNT(*) FROM attendance_events"), "2");
  EXPECT_THAT(NewLog(), ::testing::Contains("\u2705 Synced 2 events from device 1 (Door)"));
}

// One clock and its device per case: what is stored, how the device is
// left and a line the sync logs.
TEST_F(SyncHttp, ClocksAndTheirRecords) {
  // Gives users 101 to 150 the clock numbers 1 to 50, so a record for "3" belongs to user 103.
  // User ids and clock numbers differ on purpose here, as mixing them up would then find nobody.
  for (int n = 1; n <= 50; ++n) server_.AddUser(100 + n, "u" + std::to_string(n), n);
  struct Case {
    std::string name;
    FakeClockOptions clock;
    bool tcp = true;
    std::string key;
    std::string range;
    std::string stored;  // SELECT COUNT(*), MIN(event_time), MAX(event_time)
    std::string status;
    std::string line;    // a line of the log
    std::string stored_key = {};  // written straight into the row, past the route's check
  };
  auto records = [](std::vector<ClockRecord> r) {
    FakeClockOptions o;
    o.data.records = std::move(r);
    return o;
  };
  auto canned = [](const char* set, ClockTransport transport = ClockTransport::kTcp) {
    FakeClockOptions o;
    o.data.records = CannedRecords(set).value();
    o.transport = transport;
    return o;
  };
  // This clock demands key 12345 and serves three cases: the right key, the wrong key "1", and the
  // stored text "12a", which fails before any connection is reported.
  FakeClockOptions keyed = records({At("3", 2024, 3, 15, 9, 0, 0)});
  keyed.auth_required = true;
  keyed.comm_key = 12345;
  FakeClockOptions silent = records({At("3", 2024, 3, 15, 9, 0, 0)});
  silent.faults = {ParseFault("no_answer:1000").value()};
  // The range is inclusive by day: with an end of 2024-03-15 the punch at 23:59:59 is stored and
  // the one on 2024-03-16 is skipped. In the last case an unreadable number costs only its own
  // record; the sync logs it and goes on, and the device is still online.
  std::vector<Case> cases = {
      {"the end day's last second is kept, the next midnight is not", canned("midnight"), true, "",
       R"({"start_date":"2024-03-14","end_date":"2024-03-15"})",
       "1|2024-03-15 23:59:59+05:00|2024-03-15 23:59:59+05:00", "online",
       "\u23ED\uFE0F  Skipping event from 2024-03-16 (outside date range)"},
      {"a comm key on both sides", keyed, true, "12345", R"({"start_date":"2024-03-15","end_date":"2024-03-15"})",
       "1|2024-03-15 09:00:00+05:00|2024-03-15 09:00:00+05:00", "online",
       "\u2705 Synced 1 events from device 1 (case)"},
      {"a comm key the clock refuses", keyed, true, "1", R"({"start_date":"2024-03-15","end_date":"2024-03-15"})",
       "0|NULL|NULL", "offline", "\u274C Failed to sync device 1 (case): failed to connect to device 1 (127.0.0.1:"},
      {"a clock that does not answer", silent, true, "", R"({"start_date":"2024-03-15","end_date":"2024-03-15"})",
       "0|NULL|NULL", "offline", "\u274C Failed to sync device 1 (case): failed to connect to device 1 (127.0.0.1:"},
      {"a thousand records over UDP", canned("thousand", ClockTransport::kUdp), false, "",
       R"({"start_date":"2024-04-01","end_date":"2024-04-30"})",
       "1000|2024-04-01 08:00:00+05:00|2024-04-25 17:45:39+05:00", "online",
       "\u2705 Synced 1000 events from device 1 (case)"},
      {"a stored comm key that is no number", keyed, true, "",
       R"({"start_date":"2024-03-15","end_date":"2024-03-15"})",
       "0|NULL|NULL", "offline", "\u274C Failed to sync device 1 (case): invalid comm_key for device 1", "12a"},
      {"user numbers that do not read, or name nobody", canned("numbers"), true, "",
       R"({"start_date":"2024-03-15","end_date":"2024-03-15"})",
       "2|2024-03-15 08:00:00+05:00|2024-03-15 08:05:00+05:00", "online",
       "\u26A0\uFE0F  Event Error: invalid user number \"12a\" in record 3"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Exec("DELETE FROM attendance_events");
    server_.Exec("DELETE FROM attendance_devices");
    // SQLite remembers the highest id given out in this table even after its rows are deleted.
    // Without the reset the second case's device would be number 2, and the expected lines all say
    // device 1.
    server_.Exec("DELETE FROM sqlite_sequence WHERE name = 'attendance_devices'");
    FakeTimeClock& clock = Clock(c.clock);
    Device("case", clock.port(), c.tcp, c.key);
    if (!c.stored_key.empty()) server_.Exec("UPDATE attendance_devices SET comm_key = ?", {c.stored_key});
    // Drops the lines of the cases before, which could otherwise satisfy this case's search.
    NewLog();
    Post("/attendance/devices/sync", c.range);
    WaitQuiet();
    EXPECT_EQ(server_.One("SELECT COUNT(*), MIN(event_time), MAX(event_time) FROM attendance_events"), c.stored);
    EXPECT_EQ(server_.One("SELECT status FROM attendance_devices"), c.status);
    const Lines log = NewLog();
    bool found = false;
    // Compares only the start of the line, since the connection failures go on with a port that is
    // not known when the table is written.
    for (const std::string& line : log) found = found || line.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found) << ::testing::PrintToString(log);
    // A clock that fails leaves its device offline but does not fail the task. The count covers
    // the tasks of the earlier cases as well.
    EXPECT_EQ(server_.One("SELECT COUNT(*) FROM tasks WHERE status <> 'completed'"), "0");
  }
}

TEST_F(SyncHttp, NothingListeningStillCompletesAndAsksForTheRebuild) {
  // No fake clock is started on this port, so the connection itself fails.
  const int port = FreePort();
  Device("Gone", port);
  NewLog();
  json answer = Post("/attendance/devices/sync", R"({"start_date":"2024-03-15","end_date":"2024-03-16"})");
  WaitQuiet();
  EXPECT_EQ(server_.One("SELECT status FROM attendance_devices"), "offline");
  EXPECT_THAT(server_.Query("SELECT task_type, status FROM tasks ORDER BY id"),
              ElementsAre("device_manual_sync|completed", "rebuild_sessions|completed"));
  const Lines log = NewLog();
  EXPECT_THAT(log, ::testing::Contains("\U0001F389 Manual sync completed. Total events synced: 0"));
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("\u274C Failed to sync device 1 (Gone): failed to connect to device 1")));
}

// An unreachable clock lets the sync complete, but a named device of the wrong kind is an error of
// the task itself. It is tried until retry_count reaches 3, then stays failed with the reason in
// its row, and no rebuild is asked for.
TEST_F(SyncHttp, ADeviceOfAnotherKindFailsAfterThreeAttempts) {
  const int64_t other = Device("Other", FreePort(), true, "", "other");
  Post("/attendance/devices/sync",
       R"({"start_date":"2024-03-15","end_date":"2024-03-15","device_id":)" + std::to_string(other) + "}");
  WaitQuiet();
  EXPECT_EQ(server_.One("SELECT status, retry_count, error_message FROM tasks"),
            "failed|3|device " + std::to_string(other) + " is not a ZKTeco device");
  EXPECT_EQ(server_.One("SELECT COUNT(*) FROM tasks WHERE task_type = 'rebuild_sessions'"), "0");
}

// The auto-logout punches a sync of 2024-01-10 to 2024-01-12 removes, by the
// business zone of the settings row.
TEST_F(SyncHttp, TheAutoLogoutPunchesOfTheRangeGoInTheBusinessZone) {
  // The sync finds no clock behind this device and stores nothing, so the events left at the end
  // are exactly those its deletion spared.
  Device("Gone", FreePort());
  server_.AddUser(2, "ann");
  // The range runs from midnight of the first day up to, but not including, midnight after the
  // last. For Karachi that end is 2024-01-13 00:00+05:00, or 19:00 UTC on the 12th, so
  // 19:00:00+00:00 is kept and 18:59:59+00:00 goes. The punch at 23:59:59.5 would survive an end
  // set at 23:59:59. For New York the start is 05:00 UTC, so 04:59:59+00:00 is kept.
  struct Case {
    std::string zone;
    std::vector<std::string> kept, removed;
  } cases[] = {
      {"Asia/Karachi",
       {"2024-01-09 23:59:59+05:00", "2024-01-13 00:00:00+05:00", "2024-01-12 19:00:00+00:00"},
       {"2024-01-10 00:00:00+05:00", "2024-01-12 23:59:59.5+05:00", "2024-01-12 18:59:59+00:00"}},
      {"",  // the default zone
       {"2024-01-09 23:59:59+05:00"},
       {"2024-01-10 00:00:00+05:00"}},
      {"America/New_York",
       {"2024-01-10 04:59:59+00:00", "2024-01-13 00:00:00-05:00"},
       {"2024-01-10 00:00:00-05:00", "2024-01-12 23:59:59-05:00"}},
      {"Mars/Olympus",  // unknown: UTC
       {"2024-01-09 23:59:59+00:00", "2024-01-13 00:00:00+00:00"},
       {"2024-01-10 00:00:00+00:00", "2024-01-12 23:59:59+00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    server_.Exec("DELETE FROM attendance_events");
    // The same server runs through all cases, so this also shows that a changed zone counts from
    // the next sync on, without a restart.
    server_.Exec("UPDATE settings SET timezone = ?", {c.zone});
    for (const auto* list : {&c.kept, &c.removed}) {
      for (const std::string& t : *list) {
        server_.Exec("INSERT INTO attendance_events (user_id, event_time, source) VALUES (2, ?, 'auto-logout-job')",
                     {t});
      }
    }
    // Lies inside the range under each zone but has another source, so it must stay: the deletion
    // goes by source as well as by time.
    server_.Exec("INSERT INTO attendance_events (user_id, event_time, source) VALUES "
                 "(2, '2024-01-11 09:00:00+05:00', 'manual/ui')");
    Post("/attendance/devices/sync", R"({"start_date":"2024-01-10","end_date":"2024-01-12"})");
    WaitQuiet();
    std::vector<std::string> left = c.kept;
    left.push_back("2024-01-11 09:00:00+05:00");
    // Sorted as text, like the query's ORDER BY. With mixed offsets this is not the order in time:
    // 2024-01-12 19:00:00+00:00 and 2024-01-13 00:00:00+05:00 are the same instant.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(server_.Query("SELECT event_time FROM attendance_events ORDER BY event_time"), left);
  }
}

TEST_F(SyncHttp, RangesAfterTodayAreCut) {
  NewLog();
  Post("/attendance/sessions/rebuild", R"({"start_date":"2999-01-01","end_date":"2999-01-02"})");
  Post("/attendance/devices/sync", R"({"start_date":"2999-01-01","end_date":"2999-01-02"})");
  WaitQuiet();
  // Two rows and no third: a sync whose whole range lies ahead does not ask for a rebuild.
  EXPECT_THAT(server_.Query("SELECT task_type, status FROM tasks ORDER BY id"),
              ElementsAre("rebuild_sessions|completed", "device_manual_sync|completed"));
  // Both tasks log the same line, so it does not matter which of them is run first.
  EXPECT_THAT(NewLog(), ElementsAre("\u23ED\uFE0F  Nothing to do: 2999-01-01 is after today",
                                    "\u23ED\uFE0F  Nothing to do: 2999-01-01 is after today"));

  // A range that runs past today ends today, and the sync asks for the
  // rebuild of the cut range.
  auto today = [] { return FormatDate(Zone::Local().At(SystemUtcClock().Now().utc)); };
  // The date is taken before and after the sync, and either is accepted below, because midnight
  // may pass while the test runs.
  const std::string before = today();
  const std::string yesterday =
      FormatDate(Zone::Local().At(SystemUtcClock().Now().utc - std::chrono::hours(24)));
  Device("Gone", FreePort());
  Post("/attendance/devices/sync", R"({"start_date":")" + yesterday + R"(","end_date":"2999-01-02"})");
  WaitQuiet();
  const std::string after = today();
  const Lines log = NewLog();
  ASSERT_FALSE(log.empty());
  const std::string starting = "\U0001F504 Starting manual sync for date range: " + yesterday + " to ";
  EXPECT_THAT(log[0], ::testing::AnyOf(starting + before, starting + after));
  const std::string cut = R"({"end_date":")";
  // Takes the newest rebuild, as the one requested at the start of the test is still in the table.
  EXPECT_THAT(server_.One("SELECT payload FROM tasks WHERE task_type = 'rebuild_sessions' ORDER BY id DESC LIMIT 1"),
              ::testing::AnyOf(cut + before + R"(","start_date":")" + yesterday + "\"}",
                               cut + after + R"(","start_date":")" + yesterday + "\"}"));
}

// A request made while a task of its kind waits joins it; while one runs,
// the new range waits after it.
TEST_F(SyncHttp, RequestsJoinTheWaitingRebuild) {
  // A rebuild waiting (locked far ahead, so no worker takes it yet).
  server_.Exec(
      "INSERT INTO tasks (id, task_type, reference_type, reference_id, status, priority, max_retries, payload, "
      "retry_count, created_at, locked_until) VALUES (40, 'rebuild_sessions', 'session_rebuild', 0, 'pending', 1, 3, "
      "'{\"end_date\":\"2024-03-12\",\"start_date\":\"2024-03-10\"}', 0, '2024-03-01 00:00:00+05:00', "
      "'9999-01-01 00:00:00+05:00')");
  // The answer repeats the range that was asked for and not the joined one; only the id tells that
  // the request went into task 40.
  json answer = Post("/attendance/sessions/rebuild", R"({"start_date":"2024-03-05","end_date":"2024-03-11"})");
  EXPECT_EQ(answer, json::parse(R"({"task_id":40,"message":"Rebuild sessions task has been queued successfully",)"
                                R"("start_date":"2024-03-05","end_date":"2024-03-11"})"));
  // A sync's own rebuild request joins it too.
  Device("Gone", FreePort());
  NewLog();
  Post("/attendance/devices/sync", R"({"start_date":"2024-03-20","end_date":"2024-03-20"})");
  WaitQuiet();
  WaitForLog("\u2705 Rebuild sessions task enqueued successfully with ID: 40");
  // The joined range spans all the requests: 10 to 12 March with 5 to 11 gives 5 to 12, and adding
  // the 20th gives 5 to 20, including the days in between that nobody asked for.
  EXPECT_THAT(server_.Query("SELECT id, status, payload FROM tasks WHERE task_type = 'rebuild_sessions'"),
              ElementsAre(R"(40|pending|{"end_date":"2024-03-20","start_date":"2024-03-05"})"));

  // While it runs, a new range gets a task of its own, which runs after it.
  server_.Exec("UPDATE tasks SET status = 'processing' WHERE id = 40");
  answer = Post("/attendance/sessions/rebuild", R"({"start_date":"2024-03-01","end_date":"2024-03-01"})");
  const int64_t successor = answer["task_id"];
  EXPECT_NE(successor, 40);
  // The new task is free to be taken, yet it stays pending while 40 counts as running. Marking 40
  // as completed below is what lets it go.
  EXPECT_EQ(server_.One("SELECT status, payload FROM tasks WHERE id = ?", {successor}),
            R"(pending|{"end_date":"2024-03-01","start_date":"2024-03-01"})");
  server_.Exec("UPDATE tasks SET status = 'completed' WHERE id = 40");
  WaitQuiet();
  EXPECT_EQ(server_.One("SELECT status FROM tasks WHERE id = ?", {successor}), "completed");
}

TEST_F(SyncHttp, ADayWhoseRebuildFailsStaysAsItWas) {
  server_.AddUser(2, "ann");
  server_.AddUser(3, "bob");
  for (const char* day : {"2024-03-15", "2024-03-16", "2024-03-17"}) {
    for (const char* t : {"09:00:00", "17:00:00"}) {
      server_.Exec("INSERT INTO attendance_events (user_id, event_time, source) VALUES (2, ?, 'device_sync'), "
                   "(3, ?, 'device_sync')",
                   {std::string(day) + " " + t + "+05:00", std::string(day) + " " + t + "+05:00"});
    }
  }
  // This first rebuild sets the state that the failed one must leave untouched. Each day has two
  // punches for each of the two users, which gives one session apiece.
  Post("/attendance/sessions/rebuild", R"({"start_date":"2024-03-15","end_date":"2024-03-17"})");
  WaitQuiet();
  const std::string sessions = "SELECT user_id, work_date, entry_time, exit_time, status FROM attendance_sessions "
                               "WHERE work_date = '2024-03-16' ORDER BY user_id";
  const std::string summaries = "SELECT user_id, work_date, total_sessions, completed_sessions, updated_at FROM "
                                "attendance_daily_summary WHERE work_date = '2024-03-16' ORDER BY user_id";
  // updated_at is among the columns, so a summary written again with the same figures would show
  // up as a difference.
  const Lines day_before = server_.Query(sessions), summaries_before = server_.Query(summaries);
  // Makes sure there is something to compare: without sessions, the check after the failure would
  // find two empty lists equal and prove nothing.
  ASSERT_EQ(day_before.size(), 2u);

  // A third punch each day, and the summary of bob's 16th refused.
  server_.Exec("INSERT INTO attendance_events (user_id, event_time, source) VALUES "
               "(2, '2024-03-15 18:00:00+05:00', 'device_sync'), (2, '2024-03-16 18:00:00+05:00', 'device_sync'), "
               "(2, '2024-03-17 18:00:00+05:00', 'device_sync')");
  // Refuses one row only, bob's summary for the 16th. By then the day's sessions have been
  // replaced, so the rebuild fails in the middle of a day and has work to undo.
  server_.Exec("CREATE TRIGGER refuse_bob BEFORE INSERT ON attendance_daily_summary "
               "WHEN NEW.user_id = 3 AND NEW.work_date = '2024-03-16' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  NewLog();
  Post("/attendance/sessions/rebuild", R"({"start_date":"2024-03-15","end_date":"2024-03-17"})");
  WaitQuiet();
  // The first rebuild processed three dates, so the 2 at the end belongs to the second run alone.
  WaitForLog("\U0001F389 Session rebuild completed. Total dates processed: 2");
  // Ann's punch at 18:00 would have given her a second session on the 16th. That it is missing
  // shows that the day is undone as a whole, for her as well as for bob.
  EXPECT_EQ(server_.Query(sessions), day_before);
  EXPECT_EQ(server_.Query(summaries), summaries_before);
  // The 15th stays committed although a later day fails, and the 17th is still processed after the
  // failure.
  for (const char* day : {"2024-03-15", "2024-03-17"}) {
    EXPECT_EQ(server_.One("SELECT COUNT(*) FROM attendance_sessions WHERE user_id = 2 AND work_date = ?", {day}), "2");
    EXPECT_EQ(server_.One("SELECT total_sessions FROM attendance_daily_summary WHERE user_id = 2 AND work_date = ?",
                          {day}),
              "2");
  }
  const Lines log = NewLog();
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("\u274C Failed to update daily summary for user 3 on 2024-03-16: ")));
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("\u274C Failed to recalculate daily summaries for 2024-03-16: ")));
  EXPECT_THAT(log, ::testing::Contains("\U0001F389 Session rebuild completed. Total dates processed: 2"));
  // A failed day is logged but does not fail the task, so it is not tried again by itself.
  EXPECT_EQ(server_.One("SELECT status FROM tasks ORDER BY id DESC LIMIT 1"), "completed");
}

TEST_F(SyncHttp, ARebuildCutOffByAStopRunsAfterTheRestart) {
  server_.AddUser(2, "ann");
  server_.Exec("INSERT INTO attendance_events (user_id, event_time, source) VALUES "
               "(2, '2024-03-15 09:00:00+05:00', 'device_sync'), (2, '2024-03-15 17:00:00+05:00', 'device_sync'), "
               "(2, '2024-03-16 09:00:00+05:00', 'device_sync')");
  // Killed outright, so the server gets no chance to tidy up. The rows below are written while it
  // is down, which keeps any worker from touching them before the restart.
  server_.process().Stop(SIGKILL);
  // Cut off while running, with a later request waiting after it.
  server_.Exec(
      "INSERT INTO tasks (id, task_type, reference_type, reference_id, status, priority, max_retries, payload, "
      "retry_count, created_at, locked_until) VALUES "
      "(1, 'rebuild_sessions', 'session_rebuild', 0, 'processing', 1, 3, "
      "'{\"end_date\":\"2024-03-15\",\"start_date\":\"2024-03-15\"}', 0, '2024-03-01 00:00:00+05:00', "
      "'2024-03-01 00:00:30+05:00'), "
      "(2, 'rebuild_sessions', 'session_rebuild', 0, 'pending', 1, 3, "
      "'{\"end_date\":\"2024-03-16\",\"start_date\":\"2024-03-16\"}', 0, '2024-03-01 00:00:10+05:00', NULL)");
  server_.Start();
  WaitQuiet();
  // The waiting task takes over the range of the interrupted one, so the 15th and the 16th become
  // a single range under id 2. Task 1 is not run again: it is marked failed and deleted.
  EXPECT_THAT(server_.Query("SELECT id, status, payload, deleted_at IS NOT NULL FROM tasks ORDER BY id"),
              ElementsAre(R"(1|failed|{"end_date":"2024-03-15","start_date":"2024-03-15"}|1)",
                          R"(2|completed|{"end_date":"2024-03-16","start_date":"2024-03-15"}|0)"));
  // Both days were rebuilt by that one task: two punches close the session of the 15th, and the
  // single punch of the 16th leaves its session active.
  EXPECT_THAT(server_.Query("SELECT work_date, status FROM attendance_sessions ORDER BY work_date"),
              ElementsAre("2024-03-15|completed", "2024-03-16|active"));
}

// A server whose local zone lies west of UTC rebuilds the work day of the
// date it is given.
class WestSyncHttp : public SyncHttp {
 protected:
  // Only the zone differs; New York is at -05:00 on the January date used below.
  WestSyncHttp() : SyncHttp("America/New_York") {}
};

TEST_F(WestSyncHttp, TheRebuildOfADayIsThatWorkDay) {
  server_.AddUser(2, "ann");
  // The third punch, 02:00 UTC on the 10th, is 21:00 on the 9th in New York and must stay out of
  // the result. A date read as midnight UTC would fall on the evening of the 9th here, and the
  // wrong day would be rebuilt.
  server_.Exec("INSERT INTO attendance_events (user_id, event_time, source) VALUES "
               "(2, '2024-01-10 09:00:00-05:00', 'device_sync'), (2, '2024-01-10 17:00:00-05:00', 'device_sync'), "
               "(2, '2024-01-10 02:00:00+00:00', 'device_sync')");
  Post("/attendance/sessions/rebuild", R"({"start_date":"2024-01-10","end_date":"2024-01-10"})");
  WaitQuiet();
  EXPECT_THAT(server_.Query("SELECT work_date, entry_time, exit_time, status FROM attendance_sessions"),
              ElementsAre("2024-01-10|2024-01-10 09:00:00-05:00|2024-01-10 17:00:00-05:00|completed"));
  // The summaries carry the date as it was given, and only for that one day.
  EXPECT_THAT(server_.Query("SELECT user_id, work_date, total_sessions FROM attendance_daily_summary ORDER BY user_id"),
              ElementsAre("1|2024-01-10|0", "2|2024-01-10|1"));
}

}  // namespace
}  // namespace quelmar::testing
