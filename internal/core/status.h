// Errors as values.
//
// A Status is either OK or an error that carries its full text (the
// "context: cause" chain as one string), the error it wraps, and optionally
// what it means at the HTTP edge: a client error (a status code and one
// message or a list of messages) or a server error (500 with a fixed public
// message, the text going only to the log).
//
// Named errors ("order not found") are declared once as an ErrorKind and
// tested through any amount of wrapping with Is().
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quelmar {

// Identity of a named error. Compared by address, so declare each one once
// (an `inline const ErrorKind` in the header of the package that owns it).
struct ErrorKind {
  const char* text;
};

enum class ErrorClass { kPlain, kClient, kServer };

class [[nodiscard]] Status {
 public:
  Status() = default;  // OK

  static Status OK() { return Status(); }
  // A plain error: at the HTTP edge it answers 500 text/plain with its text.
  static Status Error(std::string message);
  // An error of a declared kind; its text is the kind's text.
  static Status Of(const ErrorKind& kind);
  // An error of `kind` with its own text and a numeric code (for example
  // the extended result code of a failed SQL statement).
  static Status Coded(const ErrorKind& kind, int code, std::string message);
  // A client error with one message. Its text is "<message> status code:
  // <status>"; the client sees only the message (see client_messages()).
  static Status Client(int http_status, std::string message);
  // A client error whose message is a list of texts; its text prints the
  // list as "[a b] status code: <status>".
  static Status ClientList(int http_status, std::vector<std::string> messages);
  // A server error: answers 500 with the fixed public message.
  static Status Server(std::string internal_message);

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const = delete;  // say ok() or !ok()

  // The whole text ("context: cause"); empty when OK.
  const std::string& message() const;

  // A new error "context: <this message>" that wraps this one. OK stays OK.
  Status Wrap(std::string_view context) const;
  // The same with another text between the context and this message
  // ("context <separator> message"), for messages that read "... %v %w".
  Status Wrap(std::string_view context, std::string_view separator) const;
  // A new error of `kind` whose text is "context: <this message>"; for code
  // that maps a low-level failure onto a declared error.
  Status WrapAs(const ErrorKind& kind, std::string_view context) const;
  // A new error of `kind` whose whole text is `message` (a fixed shape that
  // quotes this one's text, where "context: cause" does not fit) and that
  // wraps this one, so Is() still finds the kinds underneath. OK stays OK.
  Status RephraseAs(const ErrorKind& kind, std::string message) const;

  // True when this error or any error it wraps is of `kind`.
  bool Is(const ErrorKind& kind) const;
  // The outermost error of `kind` in the chain (this one first), or nullptr.
  const Status* Find(const ErrorKind& kind) const;

  // The class of this very error (not of what it wraps).
  ErrorClass error_class() const;
  // Client errors only.
  int http_status() const;
  const std::vector<std::string>& client_messages() const;
  bool client_message_is_list() const;

  // The code of the nearest error of `kind` in the chain, or 0.
  int CodeOf(const ErrorKind& kind) const;

  // The wrapped error, or nullptr.
  const Status* cause() const;

  // Ignore a status on purpose.
  void IgnoreError() const {}

 private:
  struct Rep {
    std::string message;
    const ErrorKind* kind = nullptr;
    ErrorClass error_class = ErrorClass::kPlain;
    int http_status = 0;
    int code = 0;
    std::vector<std::string> messages;
    bool list = false;
    std::unique_ptr<Status> cause;
  };
  explicit Status(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;  // null when OK; immutable once built
};

// What a Result built from an OK status holds instead: a server error, so
// that such a programming mistake fails its request in every build rather
// than passing for a success without a value.
Status ResultWithoutValue();

// A value or an error. value() must only be called when ok(); on an error it
// throws (std::bad_variant_access), which the request, worker and command
// boundaries turn into a failure.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Status status)  // NOLINT
      : data_(status.ok() ? ResultWithoutValue() : std::move(status)) {}

  bool ok() const { return std::holds_alternative<T>(data_); }

  const T& value() const& {
    assert(ok());
    return std::get<T>(data_);
  }
  T& value() & {
    assert(ok());
    return std::get<T>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<T>(std::move(data_));
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // OK when a value is held.
  Status status() const { return ok() ? Status::OK() : std::get<Status>(data_); }

 private:
  std::variant<T, Status> data_;
};

}  // namespace quelmar

// Early return of a failed Status.
#define QUELMAR_RETURN_IF_ERROR(expr)               \
  do {                                              \
    ::quelmar::Status quelmar_status_ = (expr);     \
    if (!quelmar_status_.ok()) return quelmar_status_; \
  } while (0)
