/*
 * Turns a configuration file into a Config record. FindConfigFile picks and reads one file,
 * ParseYaml makes a node tree of it, and Decoder copies the known fields, letting environment
 * variables win over the file. When no file can be found, read or parsed, ReadConfig decodes the
 * embedded file of the given environment instead, without those variables. A value of the wrong
 * type in a found file is an error and does not lead to the embedded one. LoadConfig wraps this
 * for start-up, printing the report and ending the process on failure.
 */
#include "configs/config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "internal/core/quote.h"
#include "internal/embed/embed.h"

#ifndef QUELMAR_CONFIG_SOURCE_DIR
// Used only when the build defines no folder; being relative, it is resolved against the working
// directory.
#define QUELMAR_CONFIG_SOURCE_DIR "configs"
#endif

namespace quelmar::configs {
namespace {

namespace fs = std::filesystem;

// The names the loader accepts, in the order it tries them in each folder;
// all are read as YAML (JSON is a subset of it).
constexpr const char* kFileNames[] = {"config.yml", "config.yaml", "config.json"};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return out;
}

const char* KindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Sequence:
      return "list";
    case YAML::NodeType::Scalar:
      return "text";
    default:
      return "nothing";
  }
}

// Keys are matched without regard to case, as operators write them in
// either form.
YAML::Node Child(const YAML::Node& map, std::string_view key) {
  // When two keys differ only in case, the first one met wins. A missing key gives an undefined
  // node, which Group and Leaf treat like an empty value.
  std::string want = Lower(key);
  for (const auto& entry : map) {
    if (entry.first.IsScalar() && Lower(entry.first.Scalar()) == want) return entry.second;
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

// Walks the record field by field; the first value of the wrong type stops
// the decoding.
class Decoder {
 public:
  explicit Decoder(bool env_overrides) : env_overrides_(env_overrides) {}

  Status Decode(const YAML::Node& root, Config& config) {
    return Group(root, "all", [&](const YAML::Node& all, const std::string& path) {
      QUELMAR_RETURN_IF_ERROR(Group(all, path + ".migration", [&](const YAML::Node& n, const std::string& p) {
        QUELMAR_RETURN_IF_ERROR(Text(n, p + ".defaultDbNamePath", config.All.Migration.DefaultDbNamePath));
        return Text(n, p + ".defaultFolder", config.All.Migration.DefaultFolder);
      }));
      QUELMAR_RETURN_IF_ERROR(Group(all, path + ".server", [&](const YAML::Node& n, const std::string& p) {
        QUELMAR_RETURN_IF_ERROR(Text(n, p + ".port", config.All.Server.Port));
        return Text(n, p + ".host", config.All.Server.Host);
      }));
      QUELMAR_RETURN_IF_ERROR(Group(all, path + ".log", [&](const YAML::Node& n, const std::string& p) {
        return Integer(n, p + ".level", config.All.Log.Level);
      }));
      return Group(all, path + ".jwt", [&](const YAML::Node& n, const std::string& p) {
        return Text(n, p + ".secret", config.All.Jwt.Secret);
      });
    });
  }

 private:
  using GroupFn = std::function<Status(const YAML::Node&, const std::string&)>;

  // For `all.server` this is `server`. For `all`, rfind returns npos, and npos + 1 wraps to 0, so
  // the whole path is the key.
  static std::string LastKey(const std::string& path) { return path.substr(path.rfind('.') + 1); }

  // A missing or empty group decodes as an empty one.
  Status Group(const YAML::Node& parent, const std::string& path, const GroupFn& fn) {
    YAML::Node node = parent.IsMap() ? Child(parent, LastKey(path)) : YAML::Node(YAML::NodeType::Undefined);
    if (node.IsDefined() && !node.IsNull() && !node.IsMap()) {
      return Status::Error(fmt::format("'{}' expected a map, got {}", path, KindName(node)));
    }
    // Runs even when the group is missing, so that its leaves can still come from the environment
    // and the absent ones are set to their empty values.
    return fn(node, path);
  }

  // The raw text of a leaf (a number stays as written), the environment
  // variable named by its upper-case path first.
  Result<std::optional<std::string>> Leaf(const YAML::Node& group, const std::string& path) {
    if (env_overrides_) {
      // The dots stay in the name: `all.server.port` is looked up as `ALL.SERVER.PORT`. A variable
      // set to an empty string is ignored and the file's value holds.
      const char* value = std::getenv(Upper(path).c_str());
      if (value != nullptr && *value != '\0') return std::optional<std::string>(value);
    }
    YAML::Node node = group.IsMap() ? Child(group, LastKey(path)) : YAML::Node(YAML::NodeType::Undefined);
    if (!node.IsDefined() || node.IsNull()) return std::optional<std::string>();
    if (!node.IsScalar()) return Status::Error(fmt::format("'{}' expected a text, got {}", path, KindName(node)));
    return std::optional<std::string>(node.Scalar());
  }

  // An absent leaf is no error; it overwrites `out` with an empty string, so a default already in
  // Config would not survive.
  Status Text(const YAML::Node& group, const std::string& path, std::string& out) {
    auto leaf = Leaf(group, path);
    if (!leaf.ok()) return leaf.status();
    out = leaf->value_or("");
    return Status::OK();
  }

  // Decimal only: yaml-cpp would read 0012 as octal.
  Status Integer(const YAML::Node& group, const std::string& path, int& out) {
    auto leaf = Leaf(group, path);
    if (!leaf.ok()) return leaf.status();
    if (!leaf->has_value()) {
      out = 0;
      return Status::OK();
    }
    const std::string& text = **leaf;
    // A sign needs at least one digit after it, so `+` alone is refused, as is `1.5`; `0012`
    // passes and gives 12.
    size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    bool digits = i < text.size() && std::all_of(text.begin() + long(i), text.end(),
                                                 [](unsigned char c) { return std::isdigit(c); });
    long long value = 0;
    if (digits) {
      errno = 0;
      value = std::strtoll(text.c_str(), nullptr, 10);
      // Checks the int32 range as well, since 3000000000 fits a long long but not `out`, which is
      // left untouched on failure.
      if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) digits = false;
    }
    if (!digits) return Status::Error(fmt::format("cannot parse '{}' as an integer: {}", path, Quote(text)));
    out = int(value);
    return Status::OK();
  }

  bool env_overrides_;
};

// Read errors (no YAML, or not a mapping at the top) send the loader to the
// built-in set; decoding errors end start-up.
struct Parsed {
  YAML::Node root;
  Status read_error;
};

// An empty text is not an error: its root is no map, so the decoder finds each group missing and
// no fallback to the embedded file takes place. The root is meant for use only while read_error is
// ok.
Parsed ParseYaml(const std::string& text) {
  Parsed out;
  try {
    out.root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    out.read_error = Status::Error(fmt::format("While parsing config: {}", e.what()));
    return out;
  }
  if (out.root.IsDefined() && !out.root.IsNull() && !out.root.IsMap()) {
    out.read_error =
        Status::Error(fmt::format("While parsing config: the top of the file is a {}, not a map", KindName(out.root)));
  }
  return out;
}

struct Found {
  std::string path;
  std::string text;
  Status read_error;
};

// The first configuration file in the search folders, in order.
Found FindConfigFile(const std::vector<std::string>& search_dirs) {
  Found found;
  std::string searched;
  for (const auto& dir : search_dirs) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    if (ec) abs = dir;
    std::string shown = abs.lexically_normal().string();
    // Normalising `/srv/app/.` leaves `/srv/app/`, so the last slash is dropped for the message;
    // the length check keeps a bare `/`.
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    searched += (searched.empty() ? "" : " ") + shown;
    for (const char* name : kFileNames) {
      fs::path candidate = abs / name;
      // All names are tried in one folder before the next, so `config.json` in the first folder
      // beats `config.yml` in the second.
      if (!fs::is_regular_file(candidate, ec)) continue;
      found.path = candidate.string();
      std::ifstream in(candidate, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      // A file that exists but cannot be read ends the search with an error; later folders are not
      // tried.
      if (!in.good() && !in.eof()) {
        found.read_error = Status::Error(fmt::format("open {}: cannot be read", found.path));
      }
      found.text = text.str();
      return found;
    }
  }
  found.read_error = Status::Error(fmt::format("Config File \"config\" Not Found in {}", Quote("[" + searched + "]")));
  return found;
}

}  // namespace

Result<Config> ReadConfig(const std::string& env, const std::vector<std::string>& search_dirs,
                          std::string& report) {
  Found found = FindConfigFile(search_dirs);
  Parsed parsed;
  if (found.read_error.ok()) parsed = ParseYaml(found.text);
  Status read_error = found.read_error.ok() ? parsed.read_error : found.read_error;

  Config config;
  if (read_error.ok()) {
    // Returns on both outcomes, so once the file has been read and parsed, the embedded set is out
    // of play and `report` stays as it was.
    Status st = Decoder(/*env_overrides=*/true).Decode(parsed.root, config);
    if (!st.ok()) return Status::Error("unable to decode into struct " + st.message());
    return config;
  }

  report += "Error reading config file \n, " + read_error.message();
  report += "Trying to read from embedded config files\n";
  std::string embedded_path = env + "/config.yml";
  auto embedded = embed::GetFile("configs", embedded_path);
  if (!embedded) return Status::Error(fmt::format("open {}: file does not exist", embedded_path));
  Parsed builtin = ParseYaml(std::string(*embedded));
  Status st = builtin.read_error;
  // Overrides are off here, so the embedded values are taken exactly as written.
  if (st.ok()) st = Decoder(/*env_overrides=*/false).Decode(builtin.root, config);
  if (!st.ok()) return Status::Error("unable to read config file from embedded context " + st.message());
  return config;
}

// The working directory comes first, so a `config.yml` there is used whatever `env` is; the second
// folder is specific to `env`.
Config LoadConfig(const std::string& env) {
  std::string report;
  auto config = ReadConfig(env, {".", std::string(QUELMAR_CONFIG_SOURCE_DIR) + "/" + env}, report);
  // Printed before the result is checked, so the reason for the fallback is shown even when the
  // process then exits with code 2.
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  if (!config.ok()) {
    std::fprintf(stderr, "%s\n", config.status().message().c_str());
    std::exit(2);
  }
  return *std::move(config);
}

}  // namespace quelmar::configs
