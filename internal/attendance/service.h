// Check-ins and the attendance reads.
//
// A punch is stored, paired and summarised in one write transaction
// (AttendanceEventService with a session builder): the user must exist,
// the punch is written in the business zone's offset at its instant (so
// one moment has one text and is stored once, whatever offset it came
// with), that user's sessions of its work day are paired again and the
// day's summary rewritten. Two check-ins of one user and moment both
// succeed and store one event; nothing is left half-written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/attendance/calculator.h"
#include "internal/attendance/repository.h"
#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/httpkit/json_writer.h"
#include "internal/settings/repository.h"
#include "internal/user/repository.h"

namespace quelmar::attendance {

inline constexpr char kEventCreatedMessage[] = "Attendance event created successfully";

struct CreateEventRequest {
  int64_t UserID = 0;
  ZonedTime EventTime;  // any offset: stored in the business zone's
  std::string Source;   // "" is stored as "system"
};

struct CreateEventResponse {
  int64_t ID = 0;  // 0 when the punch was already stored
  int64_t UserID = 0;
  ZonedTime EventTime;  // as stored: the business zone's offset
  std::string Source;   // as stored
  std::optional<ZonedTime> CreatedAt;  // absent (the zero time) when already stored
  std::string Message = kEventCreatedMessage;
  void ToJson(httpkit::JsonWriter& w) const;
};

// What the session builder is given for one stored punch.
struct BuildSession {
  int64_t UserID = 0;
  std::optional<std::string> Notes;
  ZonedTime Time;  // the punch's moment
  std::string Source;
};

// The request records as the internal log texts print them.
std::string Describe(const CreateEventRequest& request);
std::string Describe(const BuildSession& build);

// Pairs a user's work day and rewrites its summary after a punch, on the
// caller's transaction.
class SessionBuilder {
 public:
  virtual ~SessionBuilder() = default;
  [[nodiscard]] virtual Status BuildSessionFromEvent(db::Conn& tx, const BuildSession& build) const = 0;
};

class AttendanceEventService {
 public:
  // `users` answers whether a user exists, `settings` the business zone;
  // both are bound to each call's transaction. `builder` may be null (the
  // time-clock sync stores punches and pairs them later, day by day).
  // `db` and `builder` must outlive the service.
  AttendanceEventService(db::Database& db, user::UserWriterRepository users,
                         settings::SettingsReaderRepository settings, const SessionBuilder* builder)
      : db_(&db), repo_(db), users_(users), settings_(settings), builder_(builder) {}

  // Stores the punch and, with a builder, pairs the user's work day and
  // rewrites its summary, all in one write transaction. A punch already
  // stored (same user, same instant) answers ID 0 and no CreatedAt and is
  // paired again all the same. Errors: ErrUserNotFound ("user with ID N not
  // found"), "failed to create attendance event: ...", "failed to build
  // attendance session for req <request> : ..."; none leaves a row.
  [[nodiscard]] Result<CreateEventResponse> CreateEvent(const CreateEventRequest& request) const;
  [[nodiscard]] Result<AttendanceEventPage> FindAttendanceEvents(const AttendanceEventFilter& filter) const {
    return repo_.FindAttendanceEvents(filter);
  }

 private:
  db::Database* db_;
  AttendanceEventRepository repo_;
  user::UserWriterRepository users_;
  settings::SettingsReaderRepository settings_;
  const SessionBuilder* builder_;
};

// The session builder of check-ins, and the reads of the active-session,
// daily and monthly lists.
class AttendanceSessionService final : public SessionBuilder {
 public:
  // `calculator` may be null (no summaries are written then); it must
  // outlive the service.
  AttendanceSessionService(Repository repo, const DailySummaryCalculator* calculator,
                           AttendanceSessionRepository session_repo)
      : repo_(repo), calculator_(calculator), session_repo_(session_repo) {}

  // Pairs the user's events of the work day of build.Time and rewrites
  // that day's summary, on `tx`. Errors: "fail to rebuild session for
  // user: req, <build> ...", "fail to calculate daily session for user:
  // req, <build> ...".
  Status BuildSessionFromEvent(db::Conn& tx, const BuildSession& build) const override;

  [[nodiscard]] Result<std::vector<ActiveAttendanceSession>> GetActiveSessions() const {
    return repo_.GetActiveSessions();
  }
  [[nodiscard]] Result<DailySummaryWithSettingsPage> GetDailySummaryWithSettings(
      const DailySummaryFilter& filter) const {
    return repo_.GetDailySummaryWithSettings(filter);
  }
  [[nodiscard]] Result<MonthlySummaryPage> GetMonthlySummary(const MonthlySummaryFilter& filter) const {
    return repo_.GetMonthlySummary(filter);
  }

 private:
  Repository repo_;
  const DailySummaryCalculator* calculator_;
  AttendanceSessionRepository session_repo_;
};

[[nodiscard]] inline AttendanceEventService NewAttendanceEventService(db::Database& db, user::UserWriterRepository users,
                                                                     settings::SettingsReaderRepository settings,
                                                                     const SessionBuilder& builder) {
  return AttendanceEventService(db, users, settings, &builder);
}
[[nodiscard]] inline AttendanceEventService NewAttendanceEventServiceWithoutSessionBuilder(
    db::Database& db, user::UserWriterRepository users, settings::SettingsReaderRepository settings) {
  return AttendanceEventService(db, users, settings, nullptr);
}

// Answer forms of the list rows.
struct EventAnswer {
  const AttendanceEventWithUser& row;
  void ToJson(httpkit::JsonWriter& w) const;
};
struct ActiveSessionAnswer {
  const ActiveAttendanceSession& row;
  void ToJson(httpkit::JsonWriter& w) const;
};
struct DailySummaryAnswer {
  const DailySummaryWithSettings& row;
  void ToJson(httpkit::JsonWriter& w) const;
};
struct MonthlySummaryAnswer {
  const MonthlySummary& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

}  // namespace quelmar::attendance
