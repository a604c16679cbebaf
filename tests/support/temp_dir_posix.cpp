/*
 * Creates the folder with mkdtemp, which fills in the X's of pattern in place, so path_ is set
 * afterwards.
 */
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace quillon::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

}  // namespace quillon::testing
