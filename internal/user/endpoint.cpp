/*
 * Serves the login, the user list, and the creation and update of users. Each endpoint takes a
 * decoded request, calls the readers or the service it was handed, and returns either a response
 * record or an error status. Failures of those calls pass through the constant ErrorAnswers tables
 * below, one per kind of failure, which hold the message text and the status codes of particular
 * errors. The endpoints keep nothing between requests: what they share comes in by reference.
 */
#include "internal/user/endpoint.h"

#include <fmt/format.h>

#include "internal/auth/password.h"
#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::user {
namespace {

// Each table is a message template with a place for the request and one for the error. The grants
// table is the exception in use: the login hands it the bare username as {request}, not the whole
// request record.
const httpkit::ErrorAnswers kLoginAnswers{"failed to fetch user for request {request}, {error}"};
const httpkit::ErrorAnswers kGrantsAnswers{"failed to get permissions for user {request}, {error}"};
const httpkit::ErrorAnswers kTokenAnswers{"failed to generate token with params {request}, {error}"};
const httpkit::ErrorAnswers kListAnswers{"failed to fetch data for request {request}, {error}"};
// The pairs give single service errors their own status: kErrGrantNotHeld answers 403 and
// kErrAdminNameReserved 400. An error the service newly reports needs a pair here to get one too.
const httpkit::ErrorAnswers kCreateAnswers{"failed to create user with params {request}, {error}",
                                           {{kErrGrantNotHeld, 403}, {kErrAdminNameReserved, 400}}};
const httpkit::ErrorAnswers kUpdateAnswers{
    "failed to update user with params {request}, {error}",
    {{kErrOnlyAdminChangesAdmin, 403}, {kErrGrantNotHeld, 403}, {kErrAdminNameReserved, 400}}};

}  // namespace

// A field is printed only when listed here, so a new member of the request stays out of the text
// until someone adds it.
std::string Describe(const UserLoginRequest& r) {
  return quelmar::Describe::Named("UserLoginRequest").Field("UserName", r.UserName).Done();
}

// The nested values are rendered to text first by their own functions and then joined in with Raw.
std::string Describe(const CreateUserRequest& r) {
  return quelmar::Describe::Named("CreateUserRequest")
      .Field("Username", r.Username)
      .Field("FullName", r.FullName)
      .Raw("Permissions", DescribePermissions(r.Permissions))
      .Raw("UserSettings", DescribeSettings(r.UserSettings))
      .Done();
}

std::string Describe(const UpdateUserRequest& r) {
  return quelmar::Describe::Named("UpdateUserRequest")
      .Field("ID", r.ID)
      .Field("Username", r.Username)
      .Field("FullName", r.FullName)
      .Raw("Permissions", DescribePermissions(r.Permissions))
      .Raw("UserSettings", DescribeSettings(r.UserSettings))
      .Done();
}

// The label printed is "Username" although the member is UserName; a search through messages has
// to use the label.
std::string Describe(const GetUserRequest& r) {
  return quelmar::Describe::Named("GetUserRequest")
      .Field("ID", r.ID)
      .Field("Username", r.UserName)
      .Field("FullName", r.FullName)
      .Field("Search", r.Search)
      .Field("HasActiveSession", r.HasActiveSession)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", quelmar::Describe::Plain()
                             .Field("PageNumber", r.Pagination.PageNumber)
                             .Field("Limit", r.Pagination.Limit)
                             .Field("Offset", r.Pagination.Offset)
                             .Done())
      .Done();
}

void LoginResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", ID).Member("user", User).Member("token", Token).Member("permissions", Permissions);
  w.EndObject();
}

// Finds the user by exact name, checks the password against the stored hash, reads the grants and
// only then generates the token. Every step returns early on failure, so no token is made for a
// login that fails before that point.
Result<LoginResponse> UserLoginEndpoint(const UserReaders& r, httpkit::RequestContext&, UserLoginRequest& req) {
  // An empty name would be no filter at all: it matches no user.
  std::optional<User> found;
  if (!req.UserName.empty()) {
    UserFilter filter;
    filter.UserName = req.UserName;
    // The filter compares the whole name, so one row from offset 0 is enough.
    auto page = kLoginAnswers.Of(r.users.FindBy(filter, 1, 0), req);
    if (!page.ok()) return page.status();
    if (!page->Users.empty()) found = page->Users.front();
  }
  if (!found) return Status::ClientList(404, {fmt::format("user {} not found", req.UserName)});
  if (!auth::CheckPassword(found->Password, req.Password)) {
    return Status::ClientList(401, {fmt::format("invalid password for user {}", req.UserName)});
  }
  auto grants = r.permissions.GetImplicitPermissionsForUser(found->Username);
  if (!grants.ok()) return kGrantsAnswers.Answer(grants.status(), found->Username);
  auto token = kTokenAnswers.Of(r.tokens.Generate(auth::User{found->ID, found->Username}, auth::kLoginTokenLifetime), req);
  if (!token.ok()) return token.status();
  return LoginResponse{found->ID, found->Username, std::move(token).value(), std::move(grants).value()};
}

// The settings arrive together with the page, but the grants are looked up once per listed user,
// so a page of 50 users makes 50 grant lookups.
Result<UserResponse> GetUserEndpoint(const UserReaders& r, httpkit::RequestContext&, GetUserRequest& req) {
  // The pay settings of the page in one query; a failing lookup shows as
  // absent settings, and failing grants as null, not as a failed list.
  auto listing = kListAnswers.Of(r.users.FindWithSettings(req, req.Pagination.Limit, req.Pagination.Offset), req);
  if (!listing.ok()) return listing.status();
  const UserPage* page = &listing->Page;
  const auto& settings = listing->Settings;

  UserResponse response;
  // Total counts all matches, not just this page: with 120 matches and a limit of 50 it is 120.
  response.Total = page->Total;
  response.Users.reserve(page->Users.size());
  for (const auto& u : page->Users) {
    UserAnswer answer;
    answer.ID = u.ID;
    answer.Username = u.Username;
    answer.FullName = u.FullName;
    answer.HasActiveSession = u.HasActiveSession;
    auto grants = r.permissions.GetImplicitPermissionsForUser(u.Username);
    if (grants.ok()) answer.Permissions = std::move(grants).value();
    // There are three outcomes: a failed settings read leaves the field unset, a stored row is
    // converted as it is, and a user without a row gets the defaults. User 7 without a row thus
    // shows UserID 7, ID 0 and an hourly rate of 0.
    if (settings.ok()) {
      auto it = settings->find(u.ID);
      UserSettings row;
      row.UserID = u.ID;
      answer.UserSettings = UserSettingsForm::FromRow(it == settings->end() ? row : it->second);
    }
    response.Users.push_back(std::move(answer));
  }
  return response;
}

Result<CreateUserResponse> CreateUserEndpoint(const UserService& s, httpkit::RequestContext& ctx, CreateUserRequest& req) {
  auto created = kCreateAnswers.Of(s.CreateUser(ctx.user_name, req), req);
  if (!created.ok()) return created.status();
  return CreateUserResponse{created->ID};
}

// The id is passed apart from the request because it names the row to change, while the request
// supplies the new values.
Result<UpdateUserResponse> UpdateUserEndpoint(const UserService& s, httpkit::RequestContext& ctx, UpdateUserRequest& req) {
  auto updated = kUpdateAnswers.Of(s.UpdateUser(ctx.user_name, req.ID, req), req);
  if (!updated.ok()) return updated.status();
  return UpdateUserResponse{updated->ID};
}

}  // namespace quelmar::user
