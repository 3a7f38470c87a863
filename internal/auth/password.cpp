/*
 * Hashes new passwords with bcrypt and checks given ones against stored hashes. Both paths screen
 * the password with the same limits before calling Crypt, which signals failure by an empty
 * string.
 */
#include "internal/auth/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace quelmar::auth {
namespace {

constexpr unsigned long kCost = 10;

bool IsBcryptHash(std::string_view hash) {
  // The length test asks for something beyond a prefix like "$2a$10$", which is seven characters.
  return hash.size() > 7 && (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

bool Hashable(std::string_view password) {
  // crypt_r takes a C string, so without the NUL test everything after the NUL would be ignored
  // and "abc" would match a longer password.
  return password.size() <= kMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

// crypt_r with its large work area on the heap. Empty on failure.
std::string Crypt(const std::string& password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(password.c_str(), setting, data.get());
  // On failure crypt_r gives NULL or a text starting with '*'.
  if (out == nullptr || out[0] == '*') return {};
  // The result points into the work area, so it must be copied before that is wiped.
  std::string result(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return Status::Of(kPasswordTooLong);
  // Length was handled above with its own error kind, so only a NUL can fail here.
  if (!Hashable(password)) return Status::Error("password holds a NUL byte");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, the library draws the salt from the system.
  if (crypt_gensalt_rn("$2a$", kCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return Status::Error("unable to make a password salt");
  }
  std::string hash = Crypt(std::string(password), setting);
  if (hash.empty()) return Status::Error("unable to hash the password");
  return hash;
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  if (!IsBcryptHash(hash) || !Hashable(password)) return false;
  // The stored hash serves as the setting: salt and cost come from it, so hashes of another cost
  // still verify.
  std::string again = Crypt(std::string(password), std::string(hash).c_str());
  // Also catches a failed Crypt, whose empty result cannot equal a hash of more than seven
  // characters.
  if (again.size() != hash.size()) return false;
  return CRYPTO_memcmp(again.data(), hash.data(), hash.size()) == 0;
}

}  // namespace quelmar::auth
