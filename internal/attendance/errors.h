// The named errors of attendance.
#pragma once

#include "internal/core/status.h"

namespace quelmar::attendance {

// A punch for a user id that no user has: "user with ID N not found".
// Nothing of the punch is stored.
inline const ErrorKind ErrUserNotFound{"user not found"};

// A device that would share its address and port with another one:
// "device with IP <ip> and port <port> already exists: device already
// exists".
inline const ErrorKind ErrDeviceAlreadyExists{"device already exists"};
// No device has the id: "device with ID <id> not found: device not found".
inline const ErrorKind ErrDeviceNotFound{"device not found"};

}  // namespace quelmar::attendance
