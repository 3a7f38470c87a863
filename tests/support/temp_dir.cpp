/*
 * Makes a uniquely named folder with mkdtemp, which replaces the X's of the pattern in place.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace quelmar::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace quelmar::testing
