#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// A fresh temporary folder that the test works in; removed afterwards.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return Dir; }
  std::string File(const std::string& name) const { return (Dir / name).string(); }
  void Write(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;

private:
  std::filesystem::path Dir;
};

// Runs the current directory inside dir for the lifetime of the object.
class ChangeDir {
public:
  explicit ChangeDir(const std::filesystem::path& dir);
  ~ChangeDir();

private:
  std::filesystem::path Previous;
};

std::string ReadFile(const std::string& path);

}  // namespace testsupport
