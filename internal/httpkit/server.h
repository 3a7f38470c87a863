// NewServer: the one way a route's handler is made.
//
// A route is three steps: a decoder turns the HTTP request into a request
// value, an endpoint turns that into an answer value, an encoder writes the
// answer. NewServer joins them with what every route shares, in this order:
//   1. the log line  method=<method> requesturl=<target as sent>;
//   2. the request context (see context.h; the Authorization header included);
//   3. decode, 4. endpoint, 5. encode; the first error goes to
//   6. the log line  err=<error text>  and the error answer (errors.h).
//
// The three steps are any callables of these forms:
//   decoder:  Result<Req>(const Request&)
//   endpoint: Result<Ans>(RequestContext&, Req&)
//   encoder:  Status(Response&, const Ans&)     e.g. EncodeJSONResponse
// An exception escaping a step answers as a server error (500, fixed
// message), its text going to the log.
#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/logger.h"

namespace quelmar::httpkit {

// Type-erased forms of the three steps, for code that stores or wraps them
// (the permission wrapper takes an Endpoint and gives one back).
template <typename Req>
using Decoder = std::function<Result<Req>(const Request&)>;
template <typename Req, typename Ans>
using Endpoint = std::function<Result<Ans>(RequestContext&, Req&)>;
template <typename Ans>
using Encoder = std::function<Status(Response&, const Ans&)>;

// An answer that chooses its own status has `int StatusCode() const`.
template <typename T>
concept HasStatusCode = requires(const T& t) {
  { t.StatusCode() } -> std::convertible_to<int>;
};

// The standard JSON encoder: status from the answer's StatusCode() when it
// has one, else 200; Content-Type "application/json; charset=utf-8"; no
// body for 204, otherwise the answer as JSON and one line break.
struct JsonResponseEncoder {
  template <typename Ans>
  Status operator()(Response& response, const Ans& answer) const {
    int status = 200;
    if constexpr (HasStatusCode<Ans>) status = answer.StatusCode();
    std::string body;
    if (status != 204) {
      JsonWriter w;
      w.Value(answer);
      QUELMAR_RETURN_IF_ERROR(w.status());
      body = w.Take();
      body += '\n';
    }
    response.SetHeader("Content-Type", kJsonContentType);
    response.status = status;
    response.body = std::move(body);
    return Status::OK();
  }
};
inline constexpr JsonResponseEncoder EncodeJSONResponse{};

namespace detail {

template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};

// Steps 1 and 2.
void BeginRequest(Logger& logger, Request& request);
// Step 6.
void FailRequest(Logger& logger, const Status& error, Response& response);
// The error an escaped exception stands for.
Status FromException(std::exception_ptr exception);

}  // namespace detail

template <typename EndpointFn, typename DecoderFn, typename EncoderFn>
[[nodiscard]] Handler NewServer(EndpointFn endpoint, DecoderFn decoder, EncoderFn encoder,
                                LoggerPtr logger) {
  using Req = typename detail::ResultValue<std::invoke_result_t<DecoderFn&, const Request&>>::type;
  using Ans = typename detail::ResultValue<std::invoke_result_t<EndpointFn&, RequestContext&, Req&>>::type;
  static_assert(std::is_invocable_r_v<Status, EncoderFn&, Response&, const Ans&>,
                "the encoder must take (Response&, const Answer&) and return a Status");
  return [endpoint = std::move(endpoint), decoder = std::move(decoder), encoder = std::move(encoder),
          logger = std::move(logger)](Request& request, Response& response) mutable {
    detail::BeginRequest(*logger, request);
    Status error;
    try {
      Result<Req> decoded = decoder(static_cast<const Request&>(request));
      if (!decoded.ok()) {
        error = decoded.status();
      } else {
        Result<Ans> answer = endpoint(request.context, decoded.value());
        if (!answer.ok()) {
          error = answer.status();
        } else {
          error = encoder(response, answer.value());
        }
      }
    } catch (...) {
      error = detail::FromException(std::current_exception());
    }
    if (!error.ok()) detail::FailRequest(*logger, error, response);
  };
}

// The router's answer for a path that no route serves: 404 and
// {"message":"route <path> not found"} (the path without the query).
[[nodiscard]] Handler RouteNotFoundHandler(LoggerPtr logger);

}  // namespace quelmar::httpkit
