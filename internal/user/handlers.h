// The user domain, as the server assembles it. Each router serves its full
// paths with their methods (any other method on those paths answers 405).
//
//   MakeLoginHandler  POST /user/login      open to everyone
//   MakeUserHandler   GET  /user            guarded ("user", "read")
//                     POST /user            guarded ("user", "create")
//   MakePutHandler    PUT  /user/{id}       guarded ("user", "update")
#pragma once

#include "internal/app/domain.h"
#include "internal/core/timefmt.h"
#include "internal/user/endpoint.h"
#include "internal/user/repository.h"
#include "internal/user/service.h"
#include "internal/user/transport.h"

namespace quelmar::user {

class Domain final : public app::Domain {
 public:
  // `tokens` signs the login tokens. `today` says which sessions count as
  // today's in the list (the machine's local clock when null; tests pass a
  // fixed one). Both must outlive the domain.
  Domain(const app::Deps& deps, const auth::TokenManager& tokens, const Clock* today = nullptr);

  [[nodiscard]] httpkit::Router MakeLoginHandler() const;
  [[nodiscard]] httpkit::Router MakeUserHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeLoginHandler());
    top.Include(MakeUserHandler());
    top.Include(MakePutHandler());
  }

 private:
  const app::Deps deps_;
  const UserReaderRepository users_;
  const UserReaders readers_;
  const UserService service_;
  const httpkit::JsonBodyDecoder<UserLoginRequest> login_decoder_ = LoginRequestDecoder();
  const httpkit::ListQuery<GetUserRequest> list_decoder_ = GetUserRequestDecoder();
  const httpkit::JsonBodyDecoder<CreateUserRequest> create_decoder_ = CreateUserRequestDecoder();
  const httpkit::BodyWithPathId<UpdateUserRequest> update_decoder_ = updateUserRequestDecoder();
};

}  // namespace quelmar::user
