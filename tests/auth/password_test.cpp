/*
 * Hashes passwords and checks them back, holding the pair to three rules: a good password verifies
 * and near misses do not, input that bcrypt would shorten is refused with an error, and a stored
 * text that is no hash matches nothing.
 */
#include "internal/auth/password.h"

#include <gtest/gtest.h>

#include <regex>

namespace quelmar::auth {
namespace {

TEST(Password, HashesAndChecks) {
  // The second password is 72 bytes, the longest that is accepted, so it sits right on the edge.
  for (const std::string& password : {std::string("s3cret"), std::string(72, 'x'), std::string("pässwörd")}) {
    SCOPED_TRACE(password);
    auto hash = HashPassword(password);
    ASSERT_TRUE(hash.ok()) << hash.status().message();
    EXPECT_TRUE(std::regex_match(*hash, std::regex(R"(^\$2a\$10\$[./A-Za-z0-9]{53}$)"))) << *hash;
    EXPECT_TRUE(CheckPassword(*hash, password));
    EXPECT_FALSE(CheckPassword(*hash, password + "x"));
    EXPECT_FALSE(CheckPassword(*hash, ""));
    // The other names of the same algorithm verify too.
    for (const char* prefix : {"$2b$", "$2y$"}) EXPECT_TRUE(CheckPassword(prefix + hash->substr(4), password));
  }
  // A fresh salt every time.
  EXPECT_NE(*HashPassword("same"), *HashPassword("same"));
}

TEST(Password, RefusesWhatBcryptWouldCut) {
  auto too_long = HashPassword(std::string(73, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(too_long.status().Is(kPasswordTooLong));
  // The explicit length keeps the zero byte; built from the bare literal, the string would be just
  // "a".
  EXPECT_FALSE(HashPassword(std::string("a\0b", 3)).ok());

  // A 73-byte password never matches the hash of its first 72 bytes.
  auto hash = HashPassword(std::string(72, 'x'));
  ASSERT_TRUE(hash.ok());
  EXPECT_FALSE(CheckPassword(*hash, std::string(73, 'x')));
}

TEST(Password, NonHashesNeverMatch) {
  for (const char* stored : {"!", "", "*", "s3cret", "$1$abc$def", "$2a$10$short"}) {
    EXPECT_FALSE(CheckPassword(stored, "s3cret")) << stored;
    EXPECT_FALSE(CheckPassword(stored, "")) << stored;
  }
}

}  // namespace
}  // namespace quelmar::auth
