#include "internal/pathrules/winpath.h"

#include <algorithm>
#include <cstdint>

#include "internal/base/text.h"

namespace brisel::pathrules {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::size_t volumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  if (p.size() < 2 || !isSep(p[0]) || !isSep(p[1])) return 0;
  std::size_t i = 2;
  int elements = 2;  // \\host\share
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
    i = 4;  // a device path: \\?\X, or \\?\UNC\host\share
    elements = 1;
    if (p.size() >= 8 && EqualFold(p.substr(4, 3), "UNC") && isSep(p[7])) {
      i = 8;
      elements = 2;
    }
  }
  for (int e = 0; e < elements && i < p.size(); ++e) {
    if (e > 0) ++i;
    while (i < p.size() && !isSep(p[i])) ++i;
  }
  return std::min(i, p.size());
}

std::string cleanPath(std::string_view original) {
  const std::size_t vol = volumeLen(original);
  std::string volume(original.substr(0, vol));
  std::replace(volume.begin(), volume.end(), '/', '\\');
  std::string_view path = original.substr(vol);
  if (path.empty()) {
    if (vol > 1 && isSep(original[0]) && isSep(original[1])) return volume;  // UNC
    return volume + ".";
  }
  const bool rooted = isSep(path[0]);
  std::string out;
  std::size_t dotdot = 0;  // where ".." can no longer backtrack
  std::size_t r = 0;
  const std::size_t n = path.size();
  if (rooted) {
    out.push_back('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '\\') out.pop_back();
        if (out.size() > dotdot && out.back() == '\\') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      for (; r < n && !isSep(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return volume + out;
}

std::string dirPath(std::string_view p) {
  const std::size_t vol = volumeLen(p);
  std::size_t i = p.size();
  while (i > vol && !isSep(p[i - 1])) --i;
  std::string dir = cleanPath(p.substr(vol, i - vol));
  if (dir == "." && vol > 2) return std::string(p.substr(0, vol));
  return std::string(p.substr(0, vol)) + dir;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  return cleanPath(std::string(a) + "\\" + std::string(b));
}

std::string lowerUnicode(std::string_view s) { return LowerUnicode(s); }

bool equalFold(std::string_view a, std::string_view b) { return FoldUnicode(a) == FoldUnicode(b); }

}  // namespace brisel::pathrules
