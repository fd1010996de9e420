#pragma once
#include <filesystem>
#include <sstream>
#include <string>
#include <type_traits>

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

// The readable name of one case of a parameterised suite (gtest prints the bytes of the
// parameter otherwise): a word starts a new part, a number or bool follows the word
// before it. CaseName("N", 5, "c", 0.35, "self") is "N5_c0p35_self"; "-0.4" is "m0p4".
template <class... Parts>
std::string CaseName(const Parts&... parts) {
  std::string name;
  auto add = [&name](const auto& part) {
    using T = std::decay_t<decltype(part)>;
    std::ostringstream text;
    if constexpr (std::is_same_v<T, bool>)
      text << (part ? "yes" : "no");
    else
      text << part;
    constexpr bool word = std::is_convertible_v<T, std::string>;
    if (word && !name.empty()) name += '_';
    for (char c : text.str())
      name += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c
              : c == '-'                                                                ? 'm'
              : c == '.'                                                                ? 'p'
                                                                                        : '_';
  };
  (add(parts), ...);
  return name;
}

}  // namespace testsupport
