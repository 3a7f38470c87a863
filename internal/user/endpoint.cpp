#include "internal/user/endpoint.h"

#include <fmt/format.h>

#include "internal/auth/password.h"
#include "internal/core/describe.h"

namespace quelmar::user {
namespace {

// A text as a quoted literal for internal log texts.
std::string Quoted(const std::string& text) { return httpkit::ToJsonText(text); }

}  // namespace

std::string Describe(const UserLoginRequest& r) { return fmt::format("UserLoginRequest{{UserName:{}}}", Quoted(r.UserName)); }

std::string Describe(const CreateUserRequest& r) {
  return fmt::format("CreateUserRequest{{Username:{} FullName:{} Permissions:{} UserSettings:{}}}",
                     Quoted(r.Username), Quoted(r.FullName), DescribePermissions(r.Permissions),
                     DescribeSettings(r.UserSettings));
}

std::string Describe(const UpdateUserRequest& r) {
  return fmt::format("UpdateUserRequest{{ID:{} Username:{} FullName:{} Permissions:{} UserSettings:{}}}", r.ID,
                     Quoted(r.Username), Quoted(r.FullName), DescribePermissions(r.Permissions),
                     DescribeSettings(r.UserSettings));
}

std::string Describe(const GetUserRequest& r) {
  return fmt::format(
      "GetUserRequest{{ID:{} Username:{} FullName:{} Search:{} HasActiveSession:{} OrderBy:{} OrderDirection:{} "
      "Pagination:{{PageNumber:{} Limit:{} Offset:{}}}}}",
      r.ID, Quoted(r.Username), Quoted(r.FullName), Quoted(r.Search), DescribeOptional(r.HasActiveSession),
      Quoted(r.OrderBy), Quoted(r.OrderDirection), r.Pagination.PageNumber, r.Pagination.Limit,
      r.Pagination.Offset);
}

void LoginResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", ID).Member("user", User).Member("token", Token).Member("permissions", Permissions);
  w.EndObject();
}

void CreateUserResponse::ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("id", ID).EndObject(); }

void UpdateUserResponse::ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("id", ID).EndObject(); }

Result<LoginResponse> UserLoginEndpoint::operator()(httpkit::RequestContext&, UserLoginRequest& request) const {
  // An empty name would be no filter at all: it matches no user.
  std::optional<User> found;
  if (!request.UserName.empty()) {
    UserFilter filter;
    filter.UserName = request.UserName;
    auto page = reader_->FindBy(filter, 1, 0);
    if (!page.ok()) {
      return Status::Server(
          fmt::format("failed to fetch user for request {}, {}", Describe(request), page.status().message()));
    }
    if (!page->Users.empty()) found = page->Users.front();
  }
  if (!found) return Status::ClientList(404, {fmt::format("user {} not found", request.UserName)});

  if (!auth::CheckPassword(found->Password, request.Password)) {
    return Status::ClientList(401, {fmt::format("invalid password for user {}", request.UserName)});
  }

  auto grants = permissions_->GetImplicitPermissionsForUser(found->Username);
  if (!grants.ok()) {
    return Status::Server(
        fmt::format("failed to get permissions for user {}, {}", found->Username, grants.status().message()));
  }
  auto token = tokens_->Generate(auth::User{found->ID, found->Username}, auth::kLoginTokenLifetime);
  if (!token.ok()) {
    return Status::Server(
        fmt::format("failed to generate token with params {}, {}", Describe(request), token.status().message()));
  }
  return LoginResponse{found->ID, found->Username, std::move(token).value(), std::move(grants).value()};
}

Result<UserResponse> GetUserEndpoint::operator()(httpkit::RequestContext&, GetUserRequest& request) const {
  UserFilter filter;
  filter.ID = request.ID;
  filter.UserName = request.Username;
  filter.FullName = request.FullName;
  filter.Search = request.Search;
  filter.HasActiveSession = request.HasActiveSession;
  auto page = reader_->FindBy(filter, request.Pagination.Limit, request.Pagination.Offset);
  if (!page.ok()) {
    return Status::Server(
        fmt::format("failed to fetch data for request {}, {}", Describe(request), page.status().message()));
  }

  UserResponse response;
  response.Total = page->Total;
  response.Users.reserve(page->Users.size());
  for (const auto& u : page->Users) {
    UserAnswer answer;
    answer.ID = u.ID;
    answer.Username = u.Username;
    answer.FullName = u.FullName;
    answer.HasActiveSession = u.HasActiveSession;
    // A failing lookup shows as null grants or absent settings, not as a
    // failed list.
    auto grants = permissions_->GetImplicitPermissionsForUser(u.Username);
    if (grants.ok()) answer.Permissions = std::move(grants).value();
    auto settings = reader_->GetUserSettings(u.ID);
    if (settings.ok()) answer.UserSettings = UserSettingsForm::FromRow(*settings);
    response.Users.push_back(std::move(answer));
  }
  return response;
}

Result<CreateUserResponse> CreateUserEndpoint::operator()(httpkit::RequestContext&,
                                                          CreateUserRequest& request) const {
  SaveUserParams params{request.Username, request.FullName, request.Password, request.Permissions,
                        request.UserSettings};
  auto created = service_->CreateUser(params);
  if (!created.ok()) {
    return Status::Server(
        fmt::format("failed to create user with params {}, {}", Describe(request), created.status().message()));
  }
  return CreateUserResponse{created->ID};
}

Result<UpdateUserResponse> UpdateUserEndpoint::operator()(httpkit::RequestContext&,
                                                          UpdateUserRequest& request) const {
  SaveUserParams params{request.Username, request.FullName, request.Password, request.Permissions,
                        request.UserSettings};
  auto updated = service_->UpdateUser(request.ID, params);
  if (!updated.ok()) {
    return Status::Server(
        fmt::format("failed to update user with params {}, {}", Describe(request), updated.status().message()));
  }
  return UpdateUserResponse{updated->ID};
}

}  // namespace quelmar::user
