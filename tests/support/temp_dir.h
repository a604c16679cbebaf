// A folder of its own for one test, removed when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace quillon::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the folder (parents created) and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;
  // The whole content of a file, or "" when it does not exist.
  static std::string read(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

}  // namespace quillon::testing
