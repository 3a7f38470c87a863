// Login tokens: compact JSON Web Tokens signed with HMAC-SHA256.
//
// A token names one user (`sub` the user name, `id` the user id) and
// expires at `exp`. Only HS256 with this manager's secret is accepted; the
// algorithm named in the header is never trusted to choose the check.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"

namespace quelmar::auth {

// The token does not verify: malformed, wrong algorithm or signature, not
// a claim object, expired or not yet valid. The wrapper answers 401
// "invalid token".
inline const ErrorKind kErrUnauthorized{"unauthorized"};
// The token verifies but does not carry a text `sub` and a numeric `id`.
// The wrapper answers 401 "invalid token claims".
inline const ErrorKind kErrInvalidClaims{"invalid token claims"};

// The user a token is issued for.
struct User {
  int64_t ID = 0;
  std::string UserName;
};

// The verified claim set, reduced to what the system reads from it.
struct CustomClaims {
  std::optional<std::string> sub;  // set only when `sub` is a JSON string
  // Set only when `id` is a JSON number, truncated to a 64-bit integer (a
  // number beyond that range counts as no number).
  std::optional<int64_t> id;

  // The token's user, or kErrInvalidClaims when `sub` or `id` is missing or
  // of another JSON type.
  Result<User> TokenUser() const;
};

// What the permission wrapper needs of a token manager.
class TokenVerifier {
 public:
  virtual ~TokenVerifier() = default;
  virtual Result<CustomClaims> VerifyAndParse(std::string_view token) const = 0;
};

// Immutable after construction; shared freely between threads.
class TokenManager final : public TokenVerifier {
 public:
  // `clock` must outlive the manager.
  explicit TokenManager(std::string secret, const Clock& clock = SystemUtcClock())
      : privateKey_(std::move(secret)), clock_(&clock) {}

  // The signed token for `user`, expiring `lifetime` from now (whole
  // seconds). Refuses to sign with an empty secret.
  Result<std::string> Generate(const User& user, std::chrono::seconds lifetime) const;

  // The claims of a token this manager signed and that is valid now; any
  // refusal is of kind kErrUnauthorized.
  Result<CustomClaims> VerifyAndParse(std::string_view token) const override;

 private:
  std::string privateKey_;
  const Clock* clock_;
};

// Login tokens live 720 hours.
inline constexpr std::chrono::hours kLoginTokenLifetime{720};

// base64url without padding; exposed for the tests.
std::string Base64UrlEncode(std::string_view bytes);
// Strict: no padding, only the url alphabet, unused trailing bits zero.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace quelmar::auth
