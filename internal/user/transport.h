// Request decoders of the user routes: HTTP request in, request record out.
//
// Bodies are checked against their JSON Schema first (its 400 answers come
// before anything else), then decoded. The schemas are public so that the
// API description and the tests can read them.
#pragma once

#include <string_view>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/user/endpoint.h"

namespace quelmar::user {

extern const std::string_view kLoginSchema;
extern const std::string_view kCreateUserSchema;
extern const std::string_view kUpdateUserSchema;

// GET /user: paging first, then "filter[id]" (400 "id <raw> is not valid"),
// "filter[username]", "filter[full_name]", "filter[search]" (trimmed) and
// "filter[has_active_session]" (true/1, false/0), first value of each, no
// schema.
[[nodiscard]] httpkit::ListQuery<GetUserRequest> GetUserRequestDecoder();

// POST /user/login: a body that passes the schema but does not decode
// answers 400 "failed to decode request: <why>".
[[nodiscard]] httpkit::JsonBodyDecoder<UserLoginRequest> LoginRequestDecoder();

// POST /user: likewise (a user_settings of the wrong shape, for instance,
// does not decode).
[[nodiscard]] httpkit::JsonBodyDecoder<CreateUserRequest> CreateUserRequestDecoder();

// PUT /user/{id}. Schema, then decoding (a failure is a server error
// "unable to decode request ... error: ..."), then the path id (400 "id
// <raw> is not valid").
[[nodiscard]] httpkit::BodyWithPathId<UpdateUserRequest> updateUserRequestDecoder();

}  // namespace quelmar::user
