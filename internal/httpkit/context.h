// Values a request carries through its layers (the request context).
//
// NewServer fills RequestContext::values under the keys below before the
// decoder runs, each as text ("" when the request has none), and keeps the
// Authorization header also in RequestContext::authorization. A key is
// present exactly when NewServer has run; the permission wrapper tells "no
// context at all" from "no header" by it.
#pragma once

#include <cstdint>
#include <optional>

#include "internal/httpkit/http.h"

namespace quelmar::httpkit {

inline constexpr char kContextKeyRequestMethod[] = "method";
inline constexpr char kContextKeyRequestURI[] = "request_uri";
inline constexpr char kContextKeyRequestPath[] = "path";
inline constexpr char kContextKeyRequestProto[] = "proto";
inline constexpr char kContextKeyRequestHost[] = "host";
inline constexpr char kContextKeyRequestRemoteAddr[] = "remote_addr";
inline constexpr char kContextKeyRequestXForwardedFor[] = "x_forwarded_for";
inline constexpr char kContextKeyRequestXForwardedProto[] = "x_forwarded_proto";
inline constexpr char kContextKeyRequestAuthorization[] = "authorization";
inline constexpr char kContextKeyRequestReferer[] = "referer";
inline constexpr char kContextKeyRequestUserAgent[] = "user_agent";
inline constexpr char kContextKeyRequestXRequestID[] = "x_request_id";
inline constexpr char kContextKeyRequestAccept[] = "accept";

// Stores the request's own values in its context (what NewServer does).
void PopulateRequestContext(Request& request);

// The acting user's id, set by the permission wrapper once the token passed.
void WithUserID(RequestContext& context, int64_t id);
// The id stored by WithUserID, or nullopt.
[[nodiscard]] std::optional<int64_t> GetUserID(const RequestContext& context);

}  // namespace quelmar::httpkit
