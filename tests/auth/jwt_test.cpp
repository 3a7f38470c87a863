/*
 * Checks that tokens are written in one exact form, and that only unexpired HS256 tokens signed
 * with the manager's own secret are read back. Expected tokens come from a separate signer built
 * on OpenSSL's HMAC, which can also make malformed or contradictory ones. Reading has two stages
 * with different errors: VerifyAndParse judges signature, form and times, then TokenUser judges
 * the types of id and sub. Time comes from a FixedClock, so limits can be tested to the second.
 * The Base64url helpers, on which the signer also relies, have their own test at the end.
 */
#include "internal/auth/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <string>
#include <vector>

namespace quelmar::auth {
namespace {

using std::chrono::seconds;

constexpr char kSecret[] = "test-signing-secret";
constexpr int64_t kIssued = 1700000000;  // 2023-11-14 22:13:20 UTC

// Whole seconds widen to nanoseconds without loss. A 64-bit nanosecond count reaches only to the
// year 2262, so much later times must not be passed in.
ZonedTime At(int64_t unix_seconds) {
  return ZonedTime{std::chrono::sys_time<std::chrono::nanoseconds>(seconds(unix_seconds)), 0};
}

// An independent signer, so tokens of any shape can be made.
std::string SignWith(const EVP_MD* md, std::string_view key, const std::string& header, const std::string& claims) {
  // The header text and the digest are independent arguments, so a header may name one algorithm
  // while the signature uses another. The verification cases depend on this.
  std::string input = Base64UrlEncode(header) + "." + Base64UrlEncode(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac,
       &len);
  return input + "." + Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// The header text must match the one Generate writes byte for byte, including the order of alg and
// typ, because whole tokens are compared.
std::string Hs256(const std::string& claims, std::string_view key = kSecret) {
  return SignWith(EVP_sha256(), key, R"({"alg":"HS256","typ":"JWT"})", claims);
}

TEST(TokenManagerTest, GeneratesTheExactTokenForm) {
  FixedClock clock(At(kIssued));
  TokenManager tokens(kSecret, clock);
  auto token = tokens.Generate(User{7, "clerk"}, kLoginTokenLifetime);
  ASSERT_TRUE(token.ok()) << token.status().message();
  // Header fixed, claims as a map (name order), exp 720 hours on.
  EXPECT_EQ(*token, Hs256(R"({"exp":1702592000,"id":7,"sub":"clerk"})"));
  EXPECT_EQ(token->find('='), std::string::npos);

  // The clock still stands at the moment of issue, so exp lies ahead and the token reads back.
  auto claims = tokens.VerifyAndParse(*token);
  ASSERT_TRUE(claims.ok()) << claims.status().message();
  auto user = claims->TokenUser();
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->ID, 7);
  EXPECT_EQ(user->UserName, "clerk");
}

TEST(TokenManagerTest, EscapesUserNamesAsEveryAnswerDoes) {
  FixedClock clock(At(kIssued));
  TokenManager tokens(kSecret, clock);
  // The name mixes a quote, HTML characters, control characters, the line separator U+2028 and the
  // byte FF, which is not valid UTF-8.
  auto token = tokens.Generate(User{1, "a\"<b>&\n\x01\xE2\x80\xA8\xFF"}, seconds(60));
  ASSERT_TRUE(token.ok());
  // The replacement character U+FFFD is expected as its three raw bytes, EF BF BD. They stand in
  // an ordinary literal because a raw literal would not interpret the escapes.
  EXPECT_EQ(*token, Hs256(R"({"exp":1700000060,"id":1,"sub":"a\"\u003cb\u003e\u0026\n\u0001\u2028)"
                          "\xEF\xBF\xBD\"}"));
  auto claims = tokens.VerifyAndParse(*token);
  ASSERT_TRUE(claims.ok());
  // Parsing undoes the escapes, but the invalid byte was replaced before signing and comes back as
  // U+FFFD. Such a name does not survive the round trip unchanged.
  EXPECT_EQ(*claims->sub, "a\"<b>&\n\x01\xE2\x80\xA8\xEF\xBF\xBD");
}

TEST(TokenManagerTest, RefusesAnEmptySecret) {
  TokenManager tokens("");
  EXPECT_FALSE(tokens.Generate(User{1, "admin"}, seconds(60)).ok());
  auto claims = tokens.VerifyAndParse(SignWith(EVP_sha256(), "", R"({"alg":"HS256"})", R"({"sub":"a","id":1})"));
  EXPECT_TRUE(claims.status().Is(kErrUnauthorized));
}

// kInvalidToken is expected from VerifyAndParse. kInvalidClaims means that VerifyAndParse succeeds
// and TokenUser then fails.
enum class Outcome { kValid, kInvalidToken, kInvalidClaims };

struct VerifyCase {
  const char* name;
  std::string token;
  int64_t now;
  Outcome outcome;
};

TEST(TokenManagerTest, VerifiesOnlyValidHs256TokensOfThisSecret) {
  // exp lies 100 seconds after kIssued, which gives the limit cases their numbers: accepted at
  // +99, refused at exactly +100.
  const std::string good = Hs256(R"({"exp":1700000100,"id":3,"sub":"clerk"})");
  const std::string payload = Base64UrlEncode(R"({"exp":1700000100,"id":3,"sub":"clerk"})");
  // Kept apart so that it can be joined to other claims or to a broken header, as in the case
  // where id 3 is changed to id 1 after signing.
  const std::string signature = good.substr(good.rfind('.') + 1);
  // The two time limits differ at their edge: a token is refused at exp itself but accepted at nbf
  // itself. Either claim may be absent, but one that is present and not a number spoils the token.
  // HS384 is refused even with the right secret, so the header does not get to choose the
  // algorithm.
  const VerifyCase cases[] = {
      {"good", good, kIssued, Outcome::kValid},
      {"one second before exp", good, kIssued + 99, Outcome::kValid},
      {"at exp", good, kIssued + 100, Outcome::kInvalidToken},
      {"expired", good, kIssued + 3600, Outcome::kInvalidToken},
      {"no exp never expires", Hs256(R"({"id":3,"sub":"clerk"})"), kIssued + 100000000, Outcome::kValid},
      {"nbf ahead", Hs256(R"({"id":3,"nbf":1700000010,"sub":"clerk"})"), kIssued, Outcome::kInvalidToken},
      {"nbf reached", Hs256(R"({"id":3,"nbf":1700000010,"sub":"clerk"})"), kIssued + 10, Outcome::kValid},
      {"exp not a number", Hs256(R"({"exp":"1800000000","id":3,"sub":"clerk"})"), kIssued, Outcome::kInvalidToken},
      {"nbf not a number", Hs256(R"({"id":3,"nbf":"0","sub":"clerk"})"), kIssued, Outcome::kInvalidToken},
      {"alg none, no signature", Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + payload + ".", kIssued,
       Outcome::kInvalidToken},
      {"alg none with a signature",
       SignWith(EVP_sha256(), kSecret, R"({"alg":"none","typ":"JWT"})", R"({"id":3,"sub":"clerk"})"), kIssued,
       Outcome::kInvalidToken},
      {"HS384 with the right secret",
       SignWith(EVP_sha384(), kSecret, R"({"alg":"HS384","typ":"JWT"})", R"({"id":3,"sub":"clerk"})"), kIssued,
       Outcome::kInvalidToken},
      {"HS256 header over an HS384 signature",
       SignWith(EVP_sha384(), kSecret, R"({"alg":"HS256","typ":"JWT"})", R"({"id":3,"sub":"clerk"})"), kIssued,
       Outcome::kInvalidToken},
      {"header without alg", SignWith(EVP_sha256(), kSecret, R"({"typ":"JWT"})", R"({"id":3,"sub":"clerk"})"),
       kIssued, Outcome::kInvalidToken},
      {"wrong secret", Hs256(R"({"id":3,"sub":"clerk"})", "another-secret"), kIssued, Outcome::kInvalidToken},
      {"claims changed after signing",
       Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlEncode(R"({"exp":1700000100,"id":1,"sub":"admin"})") +
           "." + signature,
       kIssued, Outcome::kInvalidToken},
      {"claims an array", Hs256(R"([1,2])"), kIssued, Outcome::kInvalidToken},
      {"claims not JSON", Hs256(R"({"id":3,)"), kIssued, Outcome::kInvalidToken},
      {"empty", "", kIssued, Outcome::kInvalidToken},
      {"two parts", good.substr(0, good.rfind('.')), kIssued, Outcome::kInvalidToken},
      {"four parts", good + ".x", kIssued, Outcome::kInvalidToken},
      {"padded signature", good + "=", kIssued, Outcome::kInvalidToken},
      {"standard alphabet in signature", good.substr(0, good.size() - 1) + "+", kIssued, Outcome::kInvalidToken},
      {"bad base64 header", "!!!." + payload + "." + signature, kIssued, Outcome::kInvalidToken},
      {"bearer prefix kept", "Bearer " + good, kIssued, Outcome::kInvalidToken},
      {"id a string", Hs256(R"({"id":"3","sub":"clerk"})"), kIssued, Outcome::kInvalidClaims},
      {"sub missing", Hs256(R"({"id":3})"), kIssued, Outcome::kInvalidClaims},
      {"sub a number", Hs256(R"({"id":3,"sub":5})"), kIssued, Outcome::kInvalidClaims},
      {"id missing", Hs256(R"({"sub":"clerk"})"), kIssued, Outcome::kInvalidClaims},
      {"id beyond 64 bits", Hs256(R"({"id":1e300,"sub":"clerk"})"), kIssued, Outcome::kInvalidClaims},
  };
  FixedClock clock(At(kIssued));
  TokenManager tokens(kSecret, clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager was built on this clock and sees the new time at its next call, so one manager
    // serves all the cases.
    clock.Set(At(c.now));
    auto claims = tokens.VerifyAndParse(c.token);
    if (c.outcome == Outcome::kInvalidToken) {
      EXPECT_FALSE(claims.ok());
      EXPECT_TRUE(claims.status().Is(kErrUnauthorized)) << claims.status().message();
      // A failed result holds no claims, so the checks below must not touch it.
      continue;
    }
    ASSERT_TRUE(claims.ok()) << claims.status().message();
    auto user = claims->TokenUser();
    if (c.outcome == Outcome::kInvalidClaims) {
      EXPECT_TRUE(user.status().Is(kErrInvalidClaims));
    } else {
      ASSERT_TRUE(user.ok());
      // Each valid case in the table carries id 3 and the name "clerk", so fixed values are enough
      // here.
      EXPECT_EQ(user->ID, 3);
      EXPECT_EQ(user->UserName, "clerk");
    }
  }
}

// JSON numbers may have a fraction. It is cut off and not rounded, so 12.9 gives 12 and not 13.
TEST(TokenManagerTest, TruncatesAFractionalId) {
  FixedClock clock(At(kIssued));
  TokenManager tokens(kSecret, clock);
  auto claims = tokens.VerifyAndParse(Hs256(R"({"id":12.9,"sub":"clerk"})"));
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ(claims->TokenUser()->ID, 12);
}

TEST(Base64UrlTest, RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 6 cover each remainder of a division by three, and so each form of the last
  // group. The final string gives its length because a zero byte would otherwise end it early.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xFB\xFF\x00", 3)}) {
    auto back = Base64UrlDecode(Base64UrlEncode(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  // The bits of FB FF split into 62, 63 and 60, the last filled up with two zero bits. They map to
  // "-", "_" and "8", with no padding added.
  EXPECT_EQ(Base64UrlEncode(std::string("\xFB\xFF", 2)), "-_8");
  EXPECT_FALSE(Base64UrlDecode("Zg==").has_value());  // padding
  EXPECT_FALSE(Base64UrlDecode("Z").has_value());     // impossible length
  // "f" encodes as "Zg". The second character carries only two bits of data, and "h" (33, binary
  // 100001) sets one of the four that must be zero.
  EXPECT_FALSE(Base64UrlDecode("Zh").has_value());    // unused bits set
  EXPECT_FALSE(Base64UrlDecode("+/8").has_value());   // standard alphabet
}

}  // namespace
}  // namespace quelmar::auth
