// Request decoders of the user routes: HTTP request in, request record out.
//
// Bodies are checked against their JSON Schema first (its 400 answers come
// before anything else), then decoded. The schemas are public so that the
// API description and the tests can read them.
#pragma once

#include <memory>
#include <string_view>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_schema.h"
#include "internal/user/endpoint.h"

namespace quelmar::user {

extern const std::string_view kLoginSchema;
extern const std::string_view kCreateUserSchema;
extern const std::string_view kUpdateUserSchema;

// GET /user (and /permission): the query keys filter[id], filter[username],
// filter[full_name], filter[search], filter[has_active_session],
// page[number] and page[limit], first value of each, no schema. Paging
// errors come first; a filter[id] that is not a base-10 64-bit integer is
// 400 "id <raw> is not valid".
[[nodiscard]] Result<GetUserRequest> GetUserRequestDecoder(const httpkit::Request& request);

// POST /user/login.
class LoginRequestDecoder {
 public:
  LoginRequestDecoder();
  Result<UserLoginRequest> operator()(const httpkit::Request& request) const;

 private:
  std::shared_ptr<const httpkit::validator> validator_;
};

// POST /user. A body that passes the schema but does not decode (a
// user_settings of the wrong shape) is 400 "failed to decode request: ...".
class CreateUserRequestDecoder {
 public:
  CreateUserRequestDecoder();
  Result<CreateUserRequest> operator()(const httpkit::Request& request) const;

 private:
  std::shared_ptr<const httpkit::validator> validator_;
};

// PUT /user/{id}. Schema, then decoding (a failure is a server error
// "unable to decode request ... error: ..."), then the path id (400 "id
// <raw> is not valid").
class updateUserRequestDecoder {
 public:
  updateUserRequestDecoder();
  Result<UpdateUserRequest> operator()(const httpkit::Request& request) const;

 private:
  std::shared_ptr<const httpkit::validator> validator_;
};

}  // namespace quelmar::user
