// Errors at the HTTP edge and how they answer.
//
// Errors travel as quelmar::Status. Two kinds have a JSON form:
//   - a client error (Status::Client, Status::ClientList, NewClientError)
//     answers its own status with {"message":<text or list>,"status_code":N};
//     its text is "<message> status code: N";
//   - a server error (Status::Server) answers 500 with the fixed object
//     {"message":"something went wrong while processing request",
//      "status_code":500}; its own text goes only to the log.
// Any other error answers 500, "text/plain; charset=utf-8", with its text.
// Only the error itself counts, not what it wraps: an endpoint turns the
// errors it knows into client or server errors before it returns them.
// Error bodies carry no line break at the end.
#pragma once

#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::httpkit {

inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";
inline constexpr char kTextContentType[] = "text/plain; charset=utf-8";
inline constexpr char kServerErrorMessage[] = "something went wrong while processing request";

// A client error 400 whose message is a list holding `text`.
[[nodiscard]] Status NewClientError(std::string text);

// The JSON form of a client or server error; false for any other error.
[[nodiscard]] bool ErrorJson(const Status& error, std::string& body);

// Answers `error` on `response`: status, content type and body as above.
// Other headers already set stay.
void EncodeError(const Status& error, Response& response);

// The answer of a path that no route serves.
struct NotFoundResponse {
  std::string Message;

  int StatusCode() const { return 404; }
  void ToJson(JsonWriter& w) const;
};

}  // namespace quelmar::httpkit
