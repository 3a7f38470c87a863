/*
 * Converts between time texts and instants that carry an offset, and finds the offset a zone has
 * at an instant. Formatting goes through Split, which turns the instant into wall-clock fields
 * that small helpers join into text. Parsing runs a forward-only cursor over the text, then checks
 * the fields and subtracts the offset to get the instant. Zones hold one untyped pointer that
 * stands for the machine's zone, a fixed UTC or a database entry, and the clocks pair the system
 * time with an offset.
 */
#include "internal/core/timefmt.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <date/tz.h>
#include <fmt/format.h>

namespace quelmar {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Fields {
  int year, month, day, hour, minute, second;
  int64_t nanos;
};

Fields Split(const ZonedTime& t) {
  // The last instant of the year 9999 (in the shown offset): a later one,
  // only reachable by moving a parsed time across an offset, is shown as
  // this one, so that the texts of bounds still compare as the instants do.
  static const auto kLast = std::chrono::local_time<TimeNanos>(std::chrono::local_days{
                                std::chrono::year(10000) / 1 / 1}) -
                            nanoseconds(1);
  auto local = std::min(t.local(), kLast);
  // floor rounds towards the past, so the rest of the day is never negative, even before 1970: one
  // second before the epoch gives day -1 and a rest of 86399 seconds, shown as 23:59:59.
  auto day_point = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd{day_point};
  auto rest = local - day_point;
  auto secs = std::chrono::floor<seconds>(rest);
  Fields f;
  f.year = int(ymd.year());
  f.month = int(unsigned(ymd.month()));
  f.day = int(unsigned(ymd.day()));
  int64_t s = secs.count();
  f.hour = int(s / 3600);
  f.minute = int(s / 60 % 60);
  f.second = int(s % 60);
  f.nanos = (rest - secs).count();
  return f;
}

std::string Fraction(int64_t nanos) {
  if (nanos == 0) return "";
  // The padding to nine digits keeps leading zeros, which carry the scale: 5000000 becomes
  // "005000000" and then ".005", not ".5".
  std::string digits = fmt::format("{:09d}", nanos);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

std::string Offset(int offset_seconds) {
  char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is taken off first so that the division and remainder work on a positive number:
  // -12600 gives 12600 / 3600 = 3 and 210 % 60 = 30, shown as "-03:30".
  int abs = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("{}{:02d}:{:02d}", sign, abs / 3600, abs / 60 % 60);
}

std::string DateTime(const Fields& f, char separator) {
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", f.year, f.month, f.day, separator,
                     f.hour, f.minute, f.second);
}

// A small cursor over the text being parsed.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool Digits(int count, int* out) {
    // Checking the length first keeps the loop inside the text. The cursor and `*out` change only
    // when all `count` characters are digits.
    if (pos_ + size_t(count) > s_.size()) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
      char c = s_[pos_ + i];
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      v = v * 10 + (c - '0');
    }
    pos_ += count;
    *out = v;
    return true;
  }
  bool Char(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AnyOf(std::string_view set, char* out) {
    if (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) {
      *out = s_[pos_++];
      return true;
    }
    return false;
  }
  // Up to nine fraction digits after a point; more digits are refused.
  bool Fraction(int64_t* nanos) {
    *nanos = 0;
    if (!Char('.')) return true;
    int count = 0;
    int64_t v = 0;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
      if (count == 9) return false;
      v = v * 10 + (s_[pos_++] - '0');
      ++count;
    }
    if (count == 0) return false;
    // Scales the digits read up to nanoseconds: ".25" gives 25 with two digits, and seven more
    // factors of ten make 250000000.
    for (int i = count; i < 9; ++i) v *= 10;
    *nanos = v;
    return true;
  }
  bool AtEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool ValidDate(int y, int m, int d) {
  return std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(unsigned(m)),
                                     std::chrono::day(unsigned(d))}
      .ok();
}

Result<ZonedTime> Build(int y, int mo, int d, int h, int mi, int s, int64_t nanos, int offset,
                        std::string_view text) {
  // The checks come before any date arithmetic, so 2023-02-29 is refused and does not roll over
  // into March. A leap second written as 60 is refused too.
  if (y < 1 || !ValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) {
    return Status::Error(fmt::format("invalid time {:?}", std::string(text)));
  }
  auto day_point = std::chrono::local_days{std::chrono::year_month_day{
      std::chrono::year(y), std::chrono::month(unsigned(mo)), std::chrono::day(unsigned(d))}};
  auto local = std::chrono::local_time<TimeNanos>(day_point) + std::chrono::hours(h) + std::chrono::minutes(mi) +
               seconds(s) + nanoseconds(nanos);
  // The fields are wall-clock time in the given offset, so FromLocal subtracts it: 13:04:05 at
  // +05:00 becomes 08:04:05 UTC, and the offset is kept for display.
  return ZonedTime::FromLocal(local, offset);
}

// Parses "YYYY-MM-DD<sep>HH:MM:SS[.f]<zone>" where sep is one of `seps` and the
// zone may be absent only when `zone_optional`.
Result<ZonedTime> Parse(std::string_view text, std::string_view seps, bool z_allowed, bool zone_optional) {
  Reader r(text);
  int y, mo, d, h, mi, s;
  char sep;
  int64_t nanos;
  auto bad = [&] { return Status::Error(fmt::format("invalid time {:?}", std::string(text))); };
  // The chain stops at the first mismatch. The fields have no initial values, so they may be read
  // only after every step has succeeded.
  if (!r.Digits(4, &y) || !r.Char('-') || !r.Digits(2, &mo) || !r.Char('-') || !r.Digits(2, &d) ||
      !r.AnyOf(seps, &sep) || !r.Digits(2, &h) || !r.Char(':') || !r.Digits(2, &mi) || !r.Char(':') ||
      !r.Digits(2, &s) || !r.Fraction(&nanos)) {
    return bad();
  }
  int offset = 0;
  char sign;
  if (r.AtEnd()) {
    if (!zone_optional) return bad();
  } else if (z_allowed && r.AnyOf("Zz", &sign)) {
    offset = 0;
  } else if (r.AnyOf("+-", &sign)) {
    int oh, om;
    if (!r.Digits(2, &oh) || !r.Char(':') || !r.Digits(2, &om) || oh > 23 || om > 59) return bad();
    // The sign applies to hours and minutes together: "-03:30" is -(10800 + 1800) = -12600
    // seconds.
    offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  } else {
    return bad();
  }
  // Anything left after the zone, even a blank, makes the whole text invalid.
  if (!r.AtEnd()) return bad();
  return Build(y, mo, d, h, mi, s, nanos, offset, text);
}

}  // namespace

std::string FormatStoredTime(const ZonedTime& t) {
  Fields f = Split(t);
  return DateTime(f, ' ') + Fraction(f.nanos) + Offset(t.offset_seconds);
}

std::string FormatRfc3339(const ZonedTime& t) {
  Fields f = Split(t);
  return DateTime(f, 'T') + Fraction(f.nanos) + (t.offset_seconds == 0 ? "Z" : Offset(t.offset_seconds));
}

std::string FormatRfc3339OrZero(const std::optional<ZonedTime>& t) {
  return t ? FormatRfc3339(*t) : std::string("0001-01-01T00:00:00Z");
}

std::string FormatDate(const ZonedTime& t) {
  Fields f = Split(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", f.year, f.month, f.day);
}

std::string FormatDateTime(const ZonedTime& t) { return DateTime(Split(t), ' '); }

Result<ZonedTime> ParseStoredTime(std::string_view text) {
  // Stored and database forms use a blank; the database form has no zone.
  if (text.size() >= 11 && (text[10] == 'T' || text[10] == 't')) return ParseRfc3339(text);
  // Ten characters can only be a bare date, which is read as midnight UTC by adding a time. The
  // error is built again here so that it quotes the caller's text and not the extended one.
  if (text.size() == 10) {
    auto r = Parse(std::string(text) + " 00:00:00", " ", false, true);
    if (r.ok()) return r;
    return Status::Error(fmt::format("invalid time {:?}", std::string(text)));
  }
  return Parse(text, " ", true, true);
}

Result<ZonedTime> ParseRfc3339(std::string_view text) { return Parse(text, "Tt", true, false); }

int LocalOffsetSeconds(std::chrono::sys_seconds at) {
  std::time_t tt = at.time_since_epoch().count();
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &tt);
  std::tm gm{};
  gmtime_s(&gm, &tt);
  // mktime reads both field sets as local time, so their difference is the offset. Both need the
  // same daylight saving flag, or the result would be off by the daylight saving shift in summer.
  gm.tm_isdst = tm.tm_isdst;
  return int(std::difftime(std::mktime(&tm), std::mktime(&gm)));
#else
  localtime_r(&tt, &tm);
  return int(tm.tm_gmtoff);
#endif
}

std::optional<Zone> Zone::Find(std::string_view name) {
  if (name.empty()) return std::nullopt;
  try {
    return Zone(date::locate_zone(name));
  } catch (const std::exception&) {
    // Unknown name, or no zone database installed.
    return std::nullopt;
  }
}

Zone Zone::LoadLocation(std::string_view name) {
  // An unknown name is not reported to the caller; one who has to tell the two cases apart must
  // use Find.
  std::optional<Zone> found = Find(name);
  return found ? *found : Local();
}

Zone Zone::Local() { return Zone(nullptr); }

namespace {
// Stands for UTC when no zone database is installed.
const char kFixedUtc = 0;
}  // namespace

Zone Zone::Utc() {
  // The lookup runs once, on the first call, and its outcome is kept for the rest of the process.
  static const std::optional<Zone> utc = Find("UTC");
  return utc ? *utc : Zone(&kFixedUtc);
}

int Zone::OffsetAt(std::chrono::sys_seconds at) const {
  // The two special pointer values must be ruled out before the cast below, since neither points
  // to a date::time_zone. The address of kFixedUtc is only a marker; its content is not read.
  if (tz_ == nullptr) return LocalOffsetSeconds(at);
  if (tz_ == &kFixedUtc) return 0;
  const auto* zone = static_cast<const date::time_zone*>(tz_);
  try {
    return int(zone->get_info(at).offset.count());
  } catch (const std::exception&) {
    return 0;
  }
}

ZonedTime Zone::At(std::chrono::sys_time<TimeNanos> at) const {
  // Offsets are looked up by whole seconds. Rounding down keeps an instant just before a change on
  // the earlier side of it, also before 1970.
  return {at, OffsetAt(std::chrono::floor<seconds>(at))};
}

ZonedTime Zone::FromLocal(std::chrono::local_time<TimeNanos> local) const {
  // The offsets a day before and a day after bracket any one change; each
  // candidate instant is kept only when its own offset is the one used.
  auto as_utc = std::chrono::floor<seconds>(std::chrono::sys_time<TimeNanos>(local.time_since_epoch()));
  // The wall-clock time is treated as UTC just to get near the right instant; a day on either side
  // is wider than any real offset, so the true instant lies between the two probes.
  const int before = OffsetAt(as_utc - std::chrono::days(1));
  const int after = OffsetAt(as_utc + std::chrono::days(1));
  ZonedTime with_before = ZonedTime::FromLocal(local, before);
  ZonedTime with_after = ZonedTime::FromLocal(local, after);
  const bool before_holds = OffsetAt(std::chrono::floor<seconds>(with_before.utc)) == before;
  const bool after_holds = OffsetAt(std::chrono::floor<seconds>(with_after.utc)) == after;
  // When clocks go back from -04:00 to -05:00 at 06:00 UTC, 01:30 fits both 05:30 and 06:30 UTC,
  // and the earlier one wins. When they go forward from -05:00 to -04:00 at 07:00 UTC, 02:30 fits
  // neither: its candidates are 07:30 and 06:30 UTC, and the last return picks 07:30, still
  // carrying -05:00.
  if (before_holds && after_holds) return with_before.utc <= with_after.utc ? with_before : with_after;
  if (after_holds) return with_after;
  // Valid with the earlier offset, or in a gap: the offset before the gap.
  return with_before;
}

std::string Zone::Name() const {
  if (tz_ == nullptr) return "Local";
  if (tz_ == &kFixedUtc) return "UTC";
  return std::string(static_cast<const date::time_zone*>(tz_)->name());
}

ZonedTime UtcClock::Now() const {
  // The system clock's tick differs between platforms, so it is brought to nanoseconds first;
  // widening to the 128-bit count then loses nothing.
  return {std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()), 0};
}

ZonedTime LocalClock::Now() const {
  // The clock is read once, so that the instant and the offset looked up for it belong together.
  auto now = std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
  return {now, LocalOffsetSeconds(std::chrono::floor<seconds>(now))};
}

const Clock& SystemUtcClock() {
  // Built on first use, which the language makes safe across threads; callers share this one
  // object and must not delete it.
  static const UtcClock clock;
  return clock;
}

const Clock& SystemLocalClock() {
  static const LocalClock clock;
  return clock;
}

}  // namespace quelmar
