/*
 * Copies the request's method, target, protocol, peer address and a fixed set of headers into the
 * context's text map. A header the request lacks still gets an entry, an empty text, because
 * Request::Header returns one for it.
 */
#include "internal/httpkit/context.h"

namespace quelmar::httpkit {

void PopulateRequestContext(Request& request) {
  auto& values = request.context.values;
  values[kContextKeyRequestMethod] = request.method;
  values[kContextKeyRequestURI] = request.url;
  values[kContextKeyRequestPath] = request.path;
  values[kContextKeyRequestProto] = request.protocol;
  values[kContextKeyRequestHost] = request.Header("Host");
  values[kContextKeyRequestRemoteAddr] = request.remote_addr;
  values[kContextKeyRequestXForwardedFor] = request.Header("X-Forwarded-For");
  values[kContextKeyRequestXForwardedProto] = request.Header("X-Forwarded-Proto");
  values[kContextKeyRequestAuthorization] = request.Header("Authorization");
  values[kContextKeyRequestReferer] = request.Header("Referer");
  values[kContextKeyRequestUserAgent] = request.Header("User-Agent");
  values[kContextKeyRequestXRequestID] = request.Header("X-Request-Id");
  values[kContextKeyRequestAccept] = request.Header("Accept");
  // Reads the entry written above, so it must stay below that assignment: on a fresh context
  // operator[] would otherwise create an empty entry and copy that.
  request.context.authorization = values[kContextKeyRequestAuthorization];
}

void WithUserID(RequestContext& context, int64_t id) { context.user_id = id; }

std::optional<int64_t> GetUserID(const RequestContext& context) { return context.user_id; }

}  // namespace quelmar::httpkit
