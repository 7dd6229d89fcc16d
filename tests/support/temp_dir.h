/*
 * Gives tests a fresh temporary folder and moves raw bytes between files, strings and std::byte
 * vectors. The folder is made with a random name and deleted, contents and all, when its owner is
 * destroyed. The file helpers read and write whole files in binary mode.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace frambit::test {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "frambit-test-XXXXXX").string();
    // mkdtemp fills in the six X's in place, so pattern must be a writable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The folder's owner permissions are restored first, so that a test which locked the folder
    // does not stop remove_all. Errors are collected rather than thrown out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Lets a test write dir / "out" and get a string path.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::byte> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration. A missing file
  // yields an empty vector.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  if (!chars.empty()) std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

// The bytes of 1.AVI, 2.AVI, ... in folder, up to the first number missing.
inline std::vector<std::vector<std::byte>> ReadNumberedFiles(const std::filesystem::path& folder) {
  std::vector<std::vector<std::byte>> files;
  // Reading stops at the first gap: with only 1.AVI and 3.AVI present, just 1.AVI is read.
  for (int i = 1; std::filesystem::exists(folder / (std::to_string(i) + ".AVI")); ++i)
    files.push_back(ReadFile((folder / (std::to_string(i) + ".AVI")).string()));
  return files;
}

inline std::vector<std::byte> Bytes(const std::string& text) {
  std::vector<std::byte> bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

}  // namespace frambit::test
