#include "foundation/filetools.h"

#include <unistd.h>

#include <vector>

#include "foundation/shortstring.h"

namespace crv {
namespace {

// Position of the dot that starts the extension of the last component, or npos.
size_t ExtensionDot(std::string_view path) {
  size_t slash = path.find_last_of('/');
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || dot < start) return std::string_view::npos;
  return dot;
}

std::string CurrentDir() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  return buf.data();
}

}  // namespace

std::string ExpandPath(std::string_view s) {
  if (s.empty()) return std::string();
  std::string full = s[0] == '/' ? std::string(s) : CurrentDir() + "/" + std::string(s);
  bool trailing = full.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string r;
  for (const auto& p : parts) r += "/" + p;
  if (r.empty()) return "/";
  if (trailing) r += '/';
  return r;
}

std::string NormalizeDirName(std::string_view s) {
  std::string t;
  for (char c : Trim(s))
    if (c != ' ') t.push_back(c);
  if (t.empty()) return t;
  if (t.back() != '/') t.push_back('/');
  return CutShort(ExpandPath(t));
}

std::string PathToDir(std::string_view s) {
  if (s.empty()) return std::string();
  if (s.back() == '/') return std::string(s);
  size_t slash = s.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  bool isDir = last.find('.') == std::string_view::npos && s.back() != '.' && last != "..";
  if (isDir) return std::string(s) + "/";
  return slash == std::string_view::npos ? std::string() : std::string(s.substr(0, slash + 1));
}

std::string ChangeFileExt(std::string_view path, std::string_view newExt) {
  size_t dot = ExtensionDot(path);
  std::string r(dot == std::string_view::npos ? path : path.substr(0, dot));
  r.append(newExt);
  return r;
}

}  // namespace crv
