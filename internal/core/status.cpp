/*
 * Builds errors as shared, immutable records linked into a chain. Wrapping makes a new record that
 * holds the joined text and the earlier Status as its cause. Is, Find and CodeOf walk that chain,
 * while the class, HTTP status and client messages come from the outermost record alone. A wrapped
 * client error therefore reads as plain until the caller follows cause().
 */
#include "internal/core/status.h"

#include <fmt/format.h>

namespace quelmar {
namespace {
// Accessors return references, so an OK status, which has no record, needs lasting objects to
// refer to.
const std::string kEmpty;
const std::vector<std::string> kNoMessages;
}  // namespace

Status Status::Error(std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  return Status(std::move(rep));
}

Status Status::Of(const ErrorKind& kind) {
  auto rep = std::make_shared<Rep>();
  rep->message = kind.text;
  // Keeps the address, so the kind must outlive every status made from it; two kinds with equal
  // text stay different.
  rep->kind = &kind;
  return Status(std::move(rep));
}

Status Status::Coded(const ErrorKind& kind, int code, std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->kind = &kind;
  rep->code = code;
  return Status(std::move(rep));
}

Status Status::Client(int http_status, std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->error_class = ErrorClass::kClient;
  rep->http_status = http_status;
  // The text must be formatted before the next line moves the message away.
  rep->message = fmt::format("{} status code: {}", message, http_status);
  rep->messages.push_back(std::move(message));
  return Status(std::move(rep));
}

Status Status::ClientList(int http_status, std::vector<std::string> messages) {
  auto rep = std::make_shared<Rep>();
  rep->error_class = ErrorClass::kClient;
  rep->http_status = http_status;
  rep->list = true;
  // Text form of a list: the items joined as a list literal would print.
  std::string text = "[";
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i) text += ' ';
    text += messages[i];
  }
  text += ']';
  rep->message = fmt::format("{} status code: {}", text, http_status);
  rep->messages = std::move(messages);
  return Status(std::move(rep));
}

Status Status::Server(std::string internal_message) {
  auto rep = std::make_shared<Rep>();
  rep->error_class = ErrorClass::kServer;
  rep->http_status = 500;
  rep->message = std::move(internal_message);
  // No client message is set, so client_messages() is empty and the internal text is found only in
  // message().
  return Status(std::move(rep));
}

Status ResultWithoutValue() {
  return Status::Server("internal error: a result was built from an OK status, without a value");
}

const std::string& Status::message() const { return rep_ ? rep_->message : kEmpty; }

Status Status::Wrap(std::string_view context) const { return Wrap(context, ": "); }

Status Status::Wrap(std::string_view context, std::string_view separator) const {
  if (ok()) return *this;
  auto rep = std::make_shared<Rep>();
  rep->message = std::string(context) + std::string(separator) + rep_->message;
  // Copying the Status shares its record, so a long chain is not duplicated. The new record has no
  // kind of its own, but Is() still finds those below.
  rep->cause = std::make_unique<Status>(*this);
  return Status(std::move(rep));
}

// The new record's code stays 0: after wrapping an error of kind A with code 5 as kind B,
// CodeOf(A) gives 5 and CodeOf(B) gives 0.
Status Status::WrapAs(const ErrorKind& kind, std::string_view context) const {
  if (ok()) return *this;
  auto rep = std::make_shared<Rep>();
  rep->message = std::string(context) + ": " + rep_->message;
  rep->kind = &kind;
  rep->cause = std::make_unique<Status>(*this);
  return Status(std::move(rep));
}

Status Status::RephraseAs(const ErrorKind& kind, std::string message) const {
  if (ok()) return *this;
  auto rep = std::make_shared<Rep>();
  // The earlier text is not added here; the caller quotes it in the message if it should show.
  rep->message = std::move(message);
  rep->kind = &kind;
  rep->cause = std::make_unique<Status>(*this);
  return Status(std::move(rep));
}

bool Status::Is(const ErrorKind& kind) const { return Find(kind) != nullptr; }

// The result points at this status or into its chain, so it must not be used after the status is
// gone.
const Status* Status::Find(const ErrorKind& kind) const {
  for (const Status* s = this; s != nullptr && !s->ok(); s = s->cause()) {
    if (s->rep_->kind == &kind) return s;
  }
  return nullptr;
}

// A result of 0 can also mean that the nearest match carries no code; use Is() to tell the cases
// apart.
int Status::CodeOf(const ErrorKind& kind) const {
  for (const Status* s = this; s != nullptr && !s->ok(); s = s->cause()) {
    if (s->rep_->kind == &kind) return s->rep_->code;
  }
  return 0;
}

// OK also reads as kPlain, so check ok() before choosing by class.
ErrorClass Status::error_class() const { return rep_ ? rep_->error_class : ErrorClass::kPlain; }

int Status::http_status() const { return rep_ ? rep_->http_status : 0; }

const std::vector<std::string>& Status::client_messages() const {
  return rep_ ? rep_->messages : kNoMessages;
}

bool Status::client_message_is_list() const { return rep_ && rep_->list; }

const Status* Status::cause() const { return rep_ ? rep_->cause.get() : nullptr; }

}  // namespace quelmar
