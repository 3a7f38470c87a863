// Request and answer records of the user routes, and their endpoints.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/user/repository.h"
#include "internal/user/service.h"

namespace quelmar::user {

struct UserLoginRequest {
  std::string UserName;
  std::string Password;  // never printed
};
// `UserLoginRequest{UserName:"..."}` (the password left out).
[[nodiscard]] std::string Describe(const UserLoginRequest& request);

struct LoginResponse {
  int64_t ID = 0;
  std::string User;
  std::string Token;
  PermissionMap Permissions;

  int StatusCode() const { return 201; }
  void ToJson(httpkit::JsonWriter& w) const;
};

// POST /user: the body.
struct CreateUserRequest : SaveUserParams {};
[[nodiscard]] std::string Describe(const CreateUserRequest& request);

using CreateUserResponse = httpkit::CreatedResponse;

// PUT /user/{id}: the path id and the body.
struct UpdateUserRequest : SaveUserParams {
  int64_t ID = 0;
};
[[nodiscard]] std::string Describe(const UpdateUserRequest& request);

using UpdateUserResponse = httpkit::UpdatedResponse;

// GET /user (and /permission): the filter and its page.
struct GetUserRequest : UserFilter {
  httpkit::Pagination Pagination;
};
[[nodiscard]] std::string Describe(const GetUserRequest& request);

// What the login and the list read through.
struct UserReaders {
  const UserReaderRepository& users;
  const auth::TokenManager& tokens;
  auth::PermissionManager& permissions;
};

// POST /user/login: 201 with id, name, token (720 hours) and grants.
Result<LoginResponse> UserLoginEndpoint(const UserReaders& r, httpkit::RequestContext&, UserLoginRequest& req);
// GET /user: one page of users with their grants and pay settings.
Result<UserResponse> GetUserEndpoint(const UserReaders& r, httpkit::RequestContext&, GetUserRequest& req);
// POST /user: 201 with the new id. The acting user is the one the
// permission wrapper let in (its name in the context).
Result<CreateUserResponse> CreateUserEndpoint(const UserService& s, httpkit::RequestContext&, CreateUserRequest& req);
// PUT /user/{id}: 200 with the id; the acting user as for POST /user.
Result<UpdateUserResponse> UpdateUserEndpoint(const UserService& s, httpkit::RequestContext&, UpdateUserRequest& req);

}  // namespace quelmar::user
