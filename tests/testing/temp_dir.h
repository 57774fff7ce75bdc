// A private temporary directory for a test, removed with everything in it afterwards, and the two
// file helpers the tests that use one need:
//   TempDir temp;                                   // as a member or a local
//   write_file(temp.path() / "a" / "b.json", "{}");  // creates the missing folders
//   class StateFiles : public TempDirTest {};        // a fixture with root_, write() and read()
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace tav::testing {

class TempDir {
 public:
  // The directory's name starts with "tav-" and `prefix`, so a leftover tells which test left it.
  explicit TempDir(std::string_view prefix = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tav-" + std::string(prefix) + "-XXXXXX")).string();
#ifdef _WIN32
    // No mkdtemp: a random name, taken only when nobody has it yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name = pattern;
      for (std::size_t at = name.size() - 6; at < name.size(); ++at)
        name[at] = "0123456789abcdef"[random() % 16];
      std::error_code error;
      if (std::filesystem::create_directory(name, error) && !error) path_ = name;
    }
    if (path_.empty()) ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
#else
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
      return;
    }
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;  // empty when the directory could not be made
};

// Writes `contents` as the whole file `path`, creating the missing folders above it.
inline void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// The whole content of `path`; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path as agent.toml holds it: a TOML basic string, whose backslashes (a Windows path's) are
// escapes.
inline std::string toml_path_text(const std::filesystem::path& path) {
  std::string text;
  for (const char c : path.string()) {
    if (c == '\\') text += '\\';
    text += c;
  }
  return text;
}

// A fixture whose tests each get a fresh directory `root_`.
class TempDirTest : public ::testing::Test {
 protected:
  // Writes `content` to the file `name` in the directory and returns its path.
  std::string write(std::string_view name, std::string_view content) {
    const auto path = root_ / name;
    write_file(path, content);
    return path.string();
  }

  std::string read(std::string_view name) const { return read_file(root_ / name); }

  TempDir temp_;
  const std::filesystem::path& root_ = temp_.path();
};

}  // namespace tav::testing
