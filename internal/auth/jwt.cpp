/*
 * Issues and verifies signed login tokens. Generate writes the claims as JSON text, encodes header
 * and claims as base64url, and appends an HMAC over that encoded text. VerifyAndParse goes the
 * other way: it splits at the dots, checks the algorithm and then the signature, and reads the
 * claims only after both pass. The JSON library is used for reading alone, while output goes
 * through AppendJsonString. TokenUser is a separate last step that demands both identity claims.
 */
#include "internal/auth/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fmt/format.h"

namespace quelmar::auth {
namespace {

// The position of a character is its six-bit value. The ranges in Base64UrlDecode repeat this
// order, so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The header is fixed: HS256 is the only algorithm this system signs with.
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

using Digest = std::array<unsigned char, 32>;

// Gives nothing when HMAC fails or the digest is not 32 bytes, so callers must test the result
// before using it.
std::optional<Digest> Sign(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out.data(), &len) == nullptr ||
      len != out.size()) {
    return std::nullopt;
  }
  return out;
}

// A JSON string literal in the form every answer of the system uses:
// <, >, &, U+2028 and U+2029 escaped, control characters escaped, invalid
// UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence, validated (shortest form, no surrogates, <= U+10FFFF).
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // Keeps the payload bits of the lead byte; each continuation byte adds six. E2 80 A8 goes 0x2,
    // 0x80, 0x2028, and so is written as an escape.
    uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
    // The length test comes before the loop, so a sequence cut off by the end of the text is not
    // read past it.
    bool valid = len != 0 && c <= 0xF4 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      valid = false;
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character after a broken lead survives: E2 41 gives
      // U+FFFD and then "A". A surrogate such as ED A0 80 gives three U+FFFD.
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

Status Refuse(std::string_view why) { return Status::Of(kErrUnauthorized).Wrap(why); }

// A JSON object from a base64url segment, or nothing.
std::optional<nlohmann::json> DecodeObject(std::string_view segment) {
  auto bytes = Base64UrlDecode(segment);
  if (!bytes) return std::nullopt;
  // With exceptions off, bad JSON yields a discarded value, which is not an object, so the one
  // test below refuses both broken text and other JSON types.
  auto value = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// A JSON number as a 64-bit integer, fractions cut off; nothing for other
// types and for numbers outside the range.
std::optional<int64_t> TruncatedId(const nlohmann::json& v) {
  // The library calls unsigned numbers integers too, and its parser stores non-negative ones as
  // unsigned. This branch therefore takes the negative ones, and the next guards the upper limit
  // before its cast.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The upper bound is excluded because 2^63 is an exact double but one more than INT64_MAX,
    // while -2^63 fits. Casting a value outside the range would be undefined. Inside it, 7.9
    // becomes 7 and -7.9 becomes -7.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  // The exact unpadded length, rounded up: 32 bytes need (128 + 2) / 3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte of 0x80 or more would otherwise extend
    // its sign over the neighbouring bits.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and two give three, with the low bits zero as the
    // decoder demands. "M" (0x4D) splits into 19 and 16, which is "TQ".
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // A single character beyond a group of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '-') v = 62;
    else if (ch == '_') v = 63;
    else return std::nullopt;
    // Old bits simply run off the top of the unsigned accumulator. Only the lowest `bits` of it
    // are still unread, and fewer than eight remain after each round.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero, so each token has exactly one text.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

Result<User> CustomClaims::TokenUser() const {
  // Tests presence, not value: an empty sub or an id of 0 passes.
  if (!sub || !id) return Status::Of(kErrInvalidClaims);
  return User{*id, *sub};
}

Result<std::string> TokenManager::Generate(const User& user, std::chrono::seconds lifetime) const {
  if (privateKey_.empty()) return Status::Error("token-signing secret is empty");
  // Rounded down to whole seconds, so a token may live up to a second less than asked: at 1000.9
  // with a lifetime of 60, exp is 1060.
  auto now = std::chrono::floor<std::chrono::seconds>(clock_->Now().utc).time_since_epoch().count();
  // The claim set is a map, so its members go out in name order.
  std::string claims = fmt::format("{{\"exp\":{},\"id\":{},\"sub\":", now + lifetime.count(), user.ID);
  // Escaping keeps a quote in the name from ending the string and adding claims of its own.
  AppendJsonString(claims, user.UserName);
  claims += '}';
  std::string token = Base64UrlEncode(kHeader) + '.' + Base64UrlEncode(claims);
  auto signature = Sign(privateKey_, token);
  if (!signature) return Status::Error("failed to sign token");
  token += '.';
  token += Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()));
  return token;
}

Result<CustomClaims> TokenManager::VerifyAndParse(std::string_view token) const {
  if (privateKey_.empty()) return Refuse("no token-signing secret");
  size_t first = token.find('.');
  // When there is no first dot, npos is carried over so that the test below refuses the token.
  // Exactly two dots are accepted.
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Refuse("token is malformed");
  }
  auto header = DecodeObject(token.substr(0, first));
  if (!header) return Refuse("token header is malformed");
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256") {
    return Refuse("signing method is not HS256");
  }

  auto signature = Base64UrlDecode(token.substr(second + 1));
  // Computed over the text as received, not over re-encoded JSON, so any change to header or
  // claims alters the digest.
  auto expected = Sign(privateKey_, token.substr(0, second));
  // The sizes must be equal before the comparison, which reads the full digest length from both
  // buffers. CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (!signature || !expected || signature->size() != expected->size() ||
      CRYPTO_memcmp(signature->data(), expected->data(), expected->size()) != 0) {
    return Refuse("signature is invalid");
  }

  auto claims = DecodeObject(token.substr(first + 1, second - first - 1));
  if (!claims) return Refuse("claims are not a JSON object");

  // Valid from `nbf` (inclusive) until `exp` (exclusive); either may be left out.
  double now = std::chrono::duration<double>(clock_->Now().utc.time_since_epoch()).count();
  if (auto exp = claims->find("exp"); exp != claims->end()) {
    if (!exp->is_number()) return Refuse("exp is not a number");
    if (now >= exp->get<double>()) return Refuse("token is expired");
  }
  if (auto nbf = claims->find("nbf"); nbf != claims->end()) {
    if (!nbf->is_number()) return Refuse("nbf is not a number");
    if (now < nbf->get<double>()) return Refuse("token is not valid yet");
  }

  // A missing or mistyped sub or id is left unset, not refused here; TokenUser then reports it
  // under a different error kind.
  CustomClaims out;
  if (auto sub = claims->find("sub"); sub != claims->end() && sub->is_string()) out.sub = sub->get<std::string>();
  if (auto id = claims->find("id"); id != claims->end()) out.id = TruncatedId(*id);
  return out;
}

}  // namespace quelmar::auth
