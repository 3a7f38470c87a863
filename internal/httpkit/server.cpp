/*
 * Holds the parts of request handling that do not depend on a route's types, so the NewServer
 * template can call them instead of repeating them in each instantiation.
 */
#include "internal/httpkit/server.h"

namespace quelmar::httpkit {
namespace detail {

void BeginRequest(Logger& logger, Request& request) {
  logger.Log({"method", request.method, "request url", request.url});
  PopulateRequestContext(request);
}

void FailRequest(Logger& logger, const Status& error, Response& response) {
  logger.Log({"err", error});
  EncodeError(error, response);
}

// Rethrowing is the way to get at the exception's type; the second catch covers thrown values that
// are not std::exception and have no text.
Status FromException(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return Status::Server(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return Status::Server("unexpected failure");
  }
}

}  // namespace detail

Handler RouteNotFoundHandler(LoggerPtr logger) {
  return [logger = std::move(logger)](Request& request, Response& response) {
    Status written = EncodeJSONResponse(response, NotFoundResponse{"route " + request.path + " not found"});
    if (!written.ok()) logger->Log({"err", "could not encode response: " + written.message()});
  };
}

}  // namespace quelmar::httpkit
