// The API description served under /docs/ against the routes the server
// mounts: every mounted path and method is described, nothing is described
// that the server does not serve, and every reference inside the description
// resolves, so /docs/ shows the whole API and nothing broken.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmd/server/server.h"
#include "internal/database/database.h"
#include "internal/embed/embed.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar {
namespace {

// File trees, not API operations.
const std::set<std::string> kFileMounts = {"/static/", "/docs/"};
// What a route that lists no method serves (the methods CORS announces).
const std::vector<std::string> kEveryMethod = {"GET", "POST", "PUT", "PATCH", "DELETE"};
const std::set<std::string> kOperationKeys = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

using Operation = std::pair<std::string, std::string>;  // path, upper-case method

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

std::string Join(const std::set<Operation>& operations) {
  std::string out;
  for (const auto& [path, method] : operations) out += "\n  " + method + " " + path;
  return out;
}

// "#/components/parameters/Id" -> "Id".
std::string Last(const std::string& ref) { return ref.substr(ref.rfind('/') + 1); }

YAML::Node Description() {
  auto text = embed::GetFile("docs", "swagger.yaml");
  EXPECT_TRUE(text.has_value()) << "swagger.yaml is not among the served documentation files";
  return text ? YAML::Load(std::string(*text)) : YAML::Node();
}

std::set<Operation> DescribedOperations(const YAML::Node& description) {
  std::set<Operation> out;
  for (const auto& path : description["paths"]) {
    for (const auto& member : path.second) {
      std::string key = member.first.as<std::string>();
      if (kOperationKeys.count(key)) out.emplace(path.first.as<std::string>(), Upper(key));
    }
  }
  return out;
}

class ApiDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_.File("shop.sqlite3");
    Status migrated = testing::MigrateUp(path);
    ASSERT_TRUE(migrated.ok()) << migrated.message();
    auto db = db::Database::Open(path);
    ASSERT_TRUE(db.ok()) << db.status().message();
    auto table = cmd::ServerRouteTable(std::move(*db));
    ASSERT_TRUE(table.ok()) << table.status().message();
    table_ = std::move(*table);
  }

  testing::TempDir dir_;
  httpkit::RouteTable table_;
};

TEST_F(ApiDescription, DescribesEveryMountedRouteAndNothingElse) {
  std::set<Operation> mounted;
  for (const auto& route : table_.routes) {
    for (const std::string& method : route.methods.empty() ? kEveryMethod : route.methods) {
      mounted.emplace(route.pattern, method);
    }
  }
  ASSERT_FALSE(mounted.empty());
  // A prefix served by a bare handler hides its routes from this check.
  for (const auto& mount : table_.mounts) {
    EXPECT_TRUE(mount.router || kFileMounts.count(mount.prefix))
        << "the prefix " << mount.prefix << " is mounted as a bare handler; mount its Router so that its routes "
        << "are listed and described";
  }

  std::set<Operation> described = DescribedOperations(Description());
  std::set<Operation> undescribed, unserved;
  std::set_difference(mounted.begin(), mounted.end(), described.begin(), described.end(),
                      std::inserter(undescribed, undescribed.end()));
  std::set_difference(described.begin(), described.end(), mounted.begin(), mounted.end(),
                      std::inserter(unserved, unserved.end()));
  EXPECT_TRUE(undescribed.empty()) << "mounted but not in docs/swagger.yaml:" << Join(undescribed);
  EXPECT_TRUE(unserved.empty()) << "in docs/swagger.yaml but not mounted:" << Join(unserved);
}

// Every "$ref" names a node of the description; no member is empty (an
// unquoted comma in a one-line mapping cuts a text into a second, empty
// member); and every "{name}" of a path is declared as a path parameter of
// each of its operations.
TEST_F(ApiDescription, ReferencesMembersAndPathParametersAreWellFormed) {
  const YAML::Node description = Description();
  auto resolve = [&](const std::string& ref) {
    if (ref.rfind("#/", 0) != 0) return false;
    // Read through const nodes: a lookup on a mutable one adds the key.
    std::vector<YAML::Node> walk = {description};
    for (size_t start = 2; start <= ref.size();) {
      size_t slash = std::min(ref.find('/', start), ref.size());
      const YAML::Node current = walk.back();
      YAML::Node next = current[ref.substr(start, slash - start)];
      if (!next.IsDefined()) return false;
      walk.push_back(next);
      start = slash + 1;
    }
    return true;
  };
  std::set<std::string> dangling, empty;
  std::vector<std::pair<std::string, YAML::Node>> pending = {{"", description}};
  while (!pending.empty()) {
    auto [where, node] = pending.back();
    pending.pop_back();
    if (node.IsSequence()) {
      for (size_t i = 0; i < node.size(); ++i) pending.emplace_back(where + "/" + std::to_string(i), node[i]);
    } else if (node.IsMap()) {
      for (const auto& member : node) {
        const std::string key = member.first.as<std::string>();
        if (member.second.IsNull()) {
          empty.insert(where + "/" + key);
        } else if (key == "$ref" && member.second.IsScalar()) {
          std::string ref = member.second.as<std::string>();
          if (!resolve(ref)) dangling.insert(ref);
        } else {
          pending.emplace_back(where + "/" + key, member.second);
        }
      }
    }
  }
  EXPECT_TRUE(dangling.empty()) << "references that name nothing: " << ::testing::PrintToString(dangling);
  EXPECT_TRUE(empty.empty()) << "empty members: " << ::testing::PrintToString(empty);

  const std::regex kVariable(R"(\{([^}]+)\})");
  for (const auto& path : description["paths"]) {
    const std::string pattern = path.first.as<std::string>();
    std::set<std::string> variables;
    for (auto it = std::sregex_iterator(pattern.begin(), pattern.end(), kVariable); it != std::sregex_iterator(); ++it) {
      variables.insert((*it)[1].str());
    }
    for (const auto& member : path.second) {
      if (!kOperationKeys.count(member.first.as<std::string>())) continue;
      std::set<std::string> declared;
      const YAML::Node operation = member.second;
      for (const auto& parameter : operation["parameters"]) {
        const YAML::Node shared =
            parameter["$ref"] ? description["components"]["parameters"][Last(parameter["$ref"].as<std::string>())]
                              : YAML::Node();
        const YAML::Node p = parameter["$ref"] ? shared : parameter;
        if (p["in"] && p["in"].as<std::string>() == "path") declared.insert(p["name"].as<std::string>());
      }
      EXPECT_EQ(declared, variables) << member.first.as<std::string>() << " " << pattern;
      EXPECT_TRUE(operation["responses"].IsMap()) << member.first.as<std::string>() << " " << pattern;
    }
  }
}

}  // namespace
}  // namespace quelmar
