// Read-only files built into the executable, grouped in named sets
// ("migrations", "configs", "docs", ...) and looked up by relative path.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::embed {

// Relative path -> contents, in path order.
using FileSet = std::map<std::string, std::string_view, std::less<>>;

// Every set carried by this build (defined in generated code).
const std::map<std::string, FileSet, std::less<>>& AllSets();

// The set of that name; an empty set when this build carries none.
inline const FileSet& GetSet(std::string_view name) {
  static const FileSet kEmpty;
  const auto& sets = AllSets();
  auto it = sets.find(name);
  return it == sets.end() ? kEmpty : it->second;
}

// One file of a set.
inline std::optional<std::string_view> GetFile(std::string_view set, std::string_view path) {
  const FileSet& fs = GetSet(set);
  auto it = fs.find(path);
  if (it == fs.end()) return std::nullopt;
  return it->second;
}

}  // namespace quelmar::embed
