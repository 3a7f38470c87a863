// Request and answer records of the user routes, and their endpoints.
//
// Endpoints are callables of the form Result<Answer>(RequestContext&,
// Request&) that NewServer joins to a decoder and the JSON encoder. They
// share their repositories and service through shared pointers, so a router
// may be copied freely; the database, the token manager and the permission
// manager they borrow must outlive them.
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

struct CreateUserRequest {
  std::string Username;
  std::string FullName;
  std::string Password;  // never printed
  PermissionMap Permissions;
  std::optional<UserSettingsForm> UserSettings;
};
[[nodiscard]] std::string Describe(const CreateUserRequest& request);

struct CreateUserResponse {
  int64_t ID = 0;
  int StatusCode() const { return 201; }
  void ToJson(httpkit::JsonWriter& w) const;
};

struct UpdateUserRequest {
  int64_t ID = 0;  // from the path
  std::string Username;
  std::string FullName;
  std::string Password;  // never printed
  PermissionMap Permissions;
  std::optional<UserSettingsForm> UserSettings;
};
[[nodiscard]] std::string Describe(const UpdateUserRequest& request);

struct UpdateUserResponse {
  int64_t ID = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct GetUserRequest {
  int64_t ID = 0;
  std::string Username;
  std::string FullName;
  std::string Search;
  std::optional<bool> HasActiveSession;
  std::string OrderBy;
  std::string OrderDirection;
  httpkit::Pagination Pagination;
};
[[nodiscard]] std::string Describe(const GetUserRequest& request);

// POST /user/login: 201 with id, name, token (720 hours) and grants.
class UserLoginEndpoint {
 public:
  UserLoginEndpoint(std::shared_ptr<const UserReaderRepository> reader, const auth::TokenManager& tokens,
                    auth::PermissionManager& permissions)
      : reader_(std::move(reader)), tokens_(&tokens), permissions_(&permissions) {}
  Result<LoginResponse> operator()(httpkit::RequestContext& context, UserLoginRequest& request) const;

 private:
  std::shared_ptr<const UserReaderRepository> reader_;
  const auth::TokenManager* tokens_;
  auth::PermissionManager* permissions_;
};

// GET /user: one page of users with their grants and pay settings.
class GetUserEndpoint {
 public:
  GetUserEndpoint(std::shared_ptr<const UserReaderRepository> reader, auth::PermissionManager& permissions)
      : reader_(std::move(reader)), permissions_(&permissions) {}
  Result<UserResponse> operator()(httpkit::RequestContext& context, GetUserRequest& request) const;

 private:
  std::shared_ptr<const UserReaderRepository> reader_;
  auth::PermissionManager* permissions_;
};

// POST /user: 201 with the new id.
class CreateUserEndpoint {
 public:
  explicit CreateUserEndpoint(std::shared_ptr<UserService> service) : service_(std::move(service)) {}
  Result<CreateUserResponse> operator()(httpkit::RequestContext& context, CreateUserRequest& request) const;

 private:
  std::shared_ptr<UserService> service_;
};

// PUT /user/{id}: 200 with the id.
class UpdateUserEndpoint {
 public:
  explicit UpdateUserEndpoint(std::shared_ptr<UserService> service) : service_(std::move(service)) {}
  Result<UpdateUserResponse> operator()(httpkit::RequestContext& context, UpdateUserRequest& request) const;

 private:
  std::shared_ptr<UserService> service_;
};

}  // namespace quelmar::user
