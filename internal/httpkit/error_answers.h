// How an endpoint answers the errors of the service it calls.
//
// Services return domain errors (a declared ErrorKind, wrapped with their
// context); only an endpoint chooses HTTP statuses. It declares, once, which
// kinds the client can mend and how they answer, and the context that wraps
// every other error as a server error (500 with the fixed message, the text
// going to the log):
//
//     const httpkit::ErrorAnswers kUpdateAnswers{
//         "failed to Update Product with params {request}, {error}",
//         {{kErrProductNotFound, 400}}};
//     ...
//     return kUpdateAnswers.Of(service.UpdateProduct(req.ID, req.Params), req);
//
// A client answer's message is the text of the error of the declared kind
// (the outermost one, when the service wrapped it in more context), as a
// list of one text (the usual form) or as one text. A kind may set that text
// into a message of its own, where "{error}" stands for it:
//
//     {ErrUniqueConstraintViolation, 409, httpkit::MessageForm::kList, "supplier already exist {error}"}
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::httpkit {

enum class MessageForm { kList, kText };

// Of() below calls Describe(request) for the request's own Describe, found
// by the request's type. A function of that name must be in view here, or
// the class quelmar::Describe hides it in files that see no other
// httpkit::Describe; this one is never called.
struct NotARequest;
std::string Describe(const NotARequest&);

struct ClientAnswer {
  const ErrorKind& kind;
  int status;
  MessageForm form = MessageForm::kList;
  std::string_view message = "{error}";
};

class ErrorAnswers {
 public:
  // `server_context` may name "{request}" (the request as the endpoint
  // describes it) and "{error}" (the error's text).
  ErrorAnswers(std::string server_context, std::initializer_list<ClientAnswer> client = {});

  // The answer to `error`: the first declared kind that the error is (or
  // wraps) answers the client; every other error is a server error.
  [[nodiscard]] Status Answer(const Status& error, std::string_view request = {}) const;

  // `result` as the endpoint answers it: a value passes; an error answers
  // as above, "{request}" being Describe(request) (found with the request's
  // type).
  template <typename T, typename Req>
  [[nodiscard]] Result<T> Of(Result<T> result, const Req& request) const {
    if (result.ok()) return result;
    return Answer(result.status(), Describe(request));
  }

 private:
  struct Declared {
    const ErrorKind* kind;
    int status;
    MessageForm form;
    std::string message;
  };
  std::string server_context_;
  std::vector<Declared> client_;
};

}  // namespace quelmar::httpkit
