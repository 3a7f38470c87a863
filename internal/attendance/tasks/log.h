// The pictograms the attendance tasks' log lines open with. Those that
// carry the variation selector U+FE0F are followed by two blanks, the
// others by one.
#pragma once

namespace quelmar::attendance::tasks::pictogram {

inline constexpr char kStart[] = "\U0001F504 ";
inline constexpr char kDelete[] = "\U0001F5D1\uFE0F  ";
inline constexpr char kWarning[] = "\u26A0\uFE0F  ";
inline constexpr char kSuccess[] = "\u2705 ";
inline constexpr char kFailure[] = "\u274C ";
inline constexpr char kCompleted[] = "\U0001F389 ";
inline constexpr char kConnect[] = "\U0001F517 ";
inline constexpr char kRetrieved[] = "\U0001F4E1 ";
inline constexpr char kFilter[] = "\U0001F50D ";
inline constexpr char kSkip[] = "\u23ED\uFE0F  ";
inline constexpr char kDay[] = "\U0001F4C5 ";
inline constexpr char kRebuild[] = "\U0001F528 ";
inline constexpr char kSummaries[] = "\U0001F4CA ";

}  // namespace quelmar::attendance::tasks::pictogram
