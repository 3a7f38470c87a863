/*
 * Lets an operator edit the business settings from a console. The typed password is checked
 * against a digest from the environment before the database is opened; the stored values then
 * serve as prompt defaults, and the answers are gathered into one update request. The request is
 * printed and handed to the settings endpoint function. A refused password, a failed prompt or an
 * unreadable balance returns an error before anything is written, while a failed fetch of the
 * current settings ends the process through Fatal.
 */
#include "cmd/cli/settings/settings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "cmd/helper/helper.h"
#include "internal/core/describe.h"
#include "internal/settings/endpoint.h"
#include "internal/settings/service.h"

namespace quelmar::cmd {
namespace {

// Two lower-case digits per byte, zero-padded, so the 16 bytes of an MD5 digest give 32
// characters. SameDigest relies on the lower case.
std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Only the expected digest is lowered, as Md5Hex already yields lower case; a variable set in
// capitals therefore matches too. The lengths are compared first because CRYPTO_memcmp reads the
// same number of bytes from both sides. Its running time does not depend on where they differ.
bool SameDigest(const std::string& typed_hex, std::string expected_hex) {
  for (char& c : expected_hex) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (typed_hex.size() != expected_hex.size()) return false;
  return CRYPTO_memcmp(typed_hex.data(), expected_hex.data(), typed_hex.size()) == 0;
}

// A decimal number with an optional sign and exponent; nothing else.
std::optional<double> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  // from_chars accepts a leading minus but no plus, so one plus is taken off first: "+12.5" is
  // read as 12.5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::general);
  // The whole text must be used up: "12abc" stops at the "a" and is refused. A figure too large
  // for a double comes back as an error code, and "inf" or "nan", which from_chars does accept,
  // fail the finite check.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The shortest text that reads back as the same double, so 12.5 prints as "12.5" without padding
// zeros.
std::string PlainNumber(double v) { return fmt::format("{}", v); }

// The request on one line, fields in their declared order.
std::string DescribeOnOneLine(const settings::UpdateSettingsRequest& r) {
  const settings::SaveSettingsParams& p = r.params;
  // The doubled braces print as single ones around the sixteen values. An absent logo image shows
  // as <nil> and an absent VAT percentage as 0.
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}}}", r.ID, p.BusinessName, p.Address,
                     p.TaxNumber, p.Logo, p.LogoImage ? *p.LogoImage : "<nil>", p.CurrencySymbol,
                     PlainNumber(p.ShopOpeningBalance), p.Phone1, p.Phone2, p.Timezone,
                     PlainNumber(p.VatPercentage.value_or(0)), p.BillNote, p.CompanyShiftStartTime,
                     p.CompanyShiftEndTime,
                     DescribeOptional(p.PreventOverselling));
}

}  // namespace

Status RunSettingsStore(platform::Console& console, const std::string& db_path, const std::string& migration_folder,
                        const std::string& port, const std::string& host, int log_level, const std::string& secret) {
  const char* digest = std::getenv(kSettingsPasswordVariable);
  // An empty variable counts as unset, so the command refuses to run before it asks for a
  // password.
  if (digest == nullptr || *digest == '\0') {
    return Status::Error(fmt::format(
        "{} is not set: set it to the hexadecimal MD5 digest of the operator password", kSettingsPasswordVariable));
  }
  auto password = console.ReadPassword("Password");
  if (!password.ok()) return Status::Error("prompt failed " + password.status().message());
  if (!SameDigest(Md5Hex(*password), digest)) return Status::Error("incorrect password");

  auto db = GetDatabaseConnection(db_path, migration_folder, port, host, log_level, secret);
  settings::SettingsReaderService reader(*db);
  auto found = reader.FindSettings({1, 1, 0});
  if (!found.ok()) Fatal("failed to fetch settings " + found.status().message());
  // A reference into `found`, which must therefore outlive it; the prompts below take copies of
  // the texts.
  const settings::Settings& current = found->settings;

  // Every prompt first; nothing is written unless all of them succeed.
  struct Prompt {
    const char* label;
    std::string value;
  };
  // The order is relied on further down, where answers are picked by position: 5 is the balance, 6
  // and 7 the phones. Inserting a prompt shifts those indexes. The balance is offered with six
  // decimals, so 12.5 appears as "12.500000".
  Prompt prompts[] = {
      {"Business Name", current.BusinessName},
      {"Address", current.Address},
      {"Tax Number", current.TaxNumber},
      {"Logo", current.Logo},
      {"Currency", current.CurrencySymbol},
      {"Shop Opening Balance", fmt::format("{:.6f}", current.ShopOpeningBalance)},
      {"Phone 1", current.Phone1},
      {"Phone 2", current.Phone2},
  };
  for (Prompt& prompt : prompts) {
    auto answer = console.ReadLine(prompt.label, prompt.value);
    if (!answer.ok()) return Status::Error("prompt failed " + answer.status().message());
    // The answer replaces the default in place, so after the loop the array holds what the
    // operator settled on.
    prompt.value = *answer;
  }
  // Parsed before the request is built, so a text that is no number ends the command with the
  // settings untouched.
  auto balance = ParseDecimal(prompts[5].value);
  if (!balance) {
    return Status::Error(fmt::format("failed to parse shop opening balance: strconv.ParseFloat: parsing \"{}\": "
                                     "invalid syntax",
                                     prompts[5].value));
  }

  settings::UpdateSettingsRequest request;
  request.ID = 1;
  request.params.BusinessName = prompts[0].value;
  request.params.Address = prompts[1].value;
  request.params.TaxNumber = prompts[2].value;
  request.params.Logo = prompts[3].value;
  request.params.CurrencySymbol = prompts[4].value;
  request.params.ShopOpeningBalance = *balance;
  request.params.Phone1 = prompts[6].value;
  request.params.Phone2 = prompts[7].value;
  // Printed and flushed ahead of the update, so the requested values are on the screen even when
  // the update fails.
  std::printf("%s\n", DescribeOnOneLine(request).c_str());
  std::fflush(stdout);

  settings::SettingsWriterService writer(*db);
  // No HTTP request stands behind this call, so the endpoint function gets a default context.
  httpkit::RequestContext context;
  auto updated = settings::UpdateSettingsEndpoint(writer, context, request);
  if (!updated.ok()) return Status::Error("failed to update settings: " + updated.status().message());
  return Status::OK();
}

Command NewSettingsCommand(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                           const std::string& host, int log_level, const std::string& secret) {
  Command store;
  store.name = "store";
  store.short_help = "Store business settings";
  // The values are captured by copy because the action runs after this function has returned. The
  // console is created inside the action, so merely building the command tree does not open it.
  store.run = [=](const Invocation&) {
    auto console = platform::NewProcessConsole();
    return RunSettingsStore(*console, db_path, migration_folder, port, host, log_level, secret);
  };
  Command settings;
  settings.name = "settings";
  settings.short_help = "update settings";
  settings.sub_commands.push_back(std::move(store));
  return settings;
}

}  // namespace quelmar::cmd
