// The named errors of the time-clock client. Test for them with Is(); the
// texts with a %-placeholder are filled in the error's own message.
#pragma once

#include "internal/core/status.h"
#include "internal/platform/net.h"

namespace quelmar::termlink {

// A connect or a read that ran out of time (the 5 s connect limit or the
// 3 s reply deadline), wherever it happened: a caller that retries later
// tests for this one. The same kind as the socket layer's.
inline const ErrorKind& kErrTimeout = platform::kNetTimedOut;
// Nothing listens at the clock's address and port.
inline const ErrorKind& kErrRefused = platform::kNetRefused;

// Sessions.
inline const ErrorKind kErrAlreadyConnected{"already connected"};
inline const ErrorKind kErrAlreadyDisconnected{"already disconnected"};
inline const ErrorKind kErrNotConnected{"not connected"};
inline const ErrorKind kErrUnauthorized{"unauthorized"};
inline const ErrorKind kErrUnexpectedConnectReply{"unexpected reply code %d to connect"};

// One command and its reply.
inline const ErrorKind kErrFailedToWrite{"failed to write command"};
// A failed read of a reply; wraps the socket's error (kErrTimeout among
// them): "GOT ERROR <error> ON COMMAND <code>".
inline const ErrorKind kErrCommandRead{"GOT ERROR %s ON COMMAND %d"};
inline const ErrorKind kErrTCPPacketInvalid{"TCP packet invalid"};
inline const ErrorKind kErrShortUDPPacket{"UDP packet shorter than its header"};

}  // namespace quelmar::termlink
