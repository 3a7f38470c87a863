// Password hashes: bcrypt, cost 10, "$2a$" form.
#pragma once

#include <string>
#include <string_view>

#include "internal/core/status.h"

namespace quelmar::auth {

// bcrypt reads at most this many bytes of a password and silently drops the
// rest, so longer passwords are refused rather than cut.
inline constexpr size_t kMaxPasswordBytes = 72;

inline const ErrorKind kPasswordTooLong{"password is longer than 72 bytes"};

// A new "$2a$10$..." hash of `password` with a fresh random salt. Refuses a
// password over 72 bytes or holding a NUL byte.
Result<std::string> HashPassword(std::string_view password);

// Whether `password` matches the bcrypt hash ($2a$, $2b$ or $2y$). Anything
// that is not such a hash (an empty or locked "!" field) never matches.
bool CheckPassword(std::string_view hash, std::string_view password);

}  // namespace quelmar::auth
