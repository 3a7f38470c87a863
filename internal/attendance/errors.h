// The named errors of attendance.
#pragma once

#include "internal/core/status.h"

namespace quelmar::attendance {

// A punch for a user id that no user has: "user with ID N not found".
// Nothing of the punch is stored.
inline const ErrorKind ErrUserNotFound{"user not found"};

}  // namespace quelmar::attendance
