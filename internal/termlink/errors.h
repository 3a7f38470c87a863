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

// Device queries.
inline const ErrorKind kErrCanNotGetVersion{"can not get version"};
inline const ErrorKind kErrCanNotGetTime{"can not get time"};
inline const ErrorKind kErrFailedToReadData{"failed to read data"};

// Bulk reads.
inline const ErrorKind kErrRWBNotSupported{"RWB Not supported"};
// A reply that does not fit the request: a code other than 1500 and 1501
// to a block request, a size field missing, or a length past its bound.
inline const ErrorKind kErrInvalidResponse{"invalid response"};
inline const ErrorKind kErrCantReadChunk{"can't read chunk"};
inline const ErrorKind kErrIncorrectTCPPacket{"incorrect tcp packet"};
inline const ErrorKind kErrIncorrectResponse{"incorrect response"};
inline const ErrorKind kErrFailedToReceiveData{"Failed to receive data"};
inline const ErrorKind kErrClosedMidBlock{"device closed the connection before the block was complete"};

// Attendance records.
inline const ErrorKind kErrRecordSizeNotSupported{"sorry but I'm too lazy to implement this"};
// Set on the one record (ScanEvent::Error), not on the read; the code is
// the record's position from 1.
inline const ErrorKind kErrInvalidUserNumber{"invalid user number %q in record %d"};

}  // namespace quelmar::termlink
