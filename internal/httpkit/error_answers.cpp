/*
 * Turns a service's error into the endpoint's answer by trying the declared kinds in the order
 * they were given and falling back to a server error.
 */
#include "internal/httpkit/error_answers.h"

#include <fmt/format.h>

namespace quelmar::httpkit {

ErrorAnswers::ErrorAnswers(std::string server_context, std::initializer_list<ClientAnswer> client)
    : server_context_(std::move(server_context)) {
  // Keeps only the address of the kind but a copy of the message, so a declared ErrorKind must
  // outlive this object.
  for (const ClientAnswer& c : client) client_.push_back({&c.kind, c.status, c.form, std::string(c.message)});
}

Status ErrorAnswers::Answer(const Status& error, std::string_view request) const {
  // Declaration order decides: an error matching two declared kinds answers by the earlier one.
  for (const Declared& d : client_) {
    const Status* found = error.Find(*d.kind);
    if (found == nullptr) continue;
    std::string message = fmt::format(fmt::runtime(d.message), fmt::arg("error", found->message()));
    if (d.form == MessageForm::kText) return Status::Client(d.status, std::move(message));
    return Status::ClientList(d.status, {std::move(message)});
  }
  return Status::Server(fmt::format(fmt::runtime(server_context_), fmt::arg("request", request),
                                    fmt::arg("error", error.message())));
}

}  // namespace quelmar::httpkit
