// The version resource of a program file: the machine's table first, then
// the file's own VS_VERSIONINFO read straight from its PE image. Only the
// few structures on the way are read, so a large program costs a handful of
// small reads.
#include "internal/platform/version.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_version.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

constexpr uint32_t kRTVersion = 16;
constexpr uint32_t kMaxVersionSize = 1 << 20;  // real ones are a few KiB
constexpr int kMaxSections = 96;               // the PE format's own limit

// An open file read at chosen offsets; closes on destruction.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Exactly n bytes at off, or an error ("short read" past the end).
  Result<std::string> at(uint64_t off, uint32_t n) const {
    std::string buf(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, buf.data() + got, n - got, static_cast<off_t>(off + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail(FromErrno(errno));
      if (r == 0) return Fail(Error("short read"));
      got += static_cast<std::size_t>(r);
    }
    return buf;
  }

 private:
  int fd_;
};

uint16_t u16(std::string_view b, std::size_t off) {
  if (off + 2 > b.size()) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8);
}
uint32_t u32(std::string_view b, std::size_t off) {
  return static_cast<uint32_t>(u16(b, off)) | static_cast<uint32_t>(u16(b, off + 2)) << 16;
}

struct Section {
  uint32_t va = 0, vsize = 0, rawSize = 0, rawPtr = 0;
};

// The file offset of a relative virtual address, or nothing.
std::optional<uint64_t> fileOffset(const std::vector<Section>& secs, uint32_t rva) {
  for (const Section& s : secs) {
    uint32_t size = std::max(s.vsize, s.rawSize);
    if (rva >= s.va && rva - s.va < size) return uint64_t{s.rawPtr} + (rva - s.va);
  }
  return std::nullopt;
}

struct PeImage {
  std::vector<Section> sections;
  uint32_t resourceRVA = 0;
};

Result<PeImage> readHeaders(const FileReader& f) {
  auto dos = f.at(0, 64);
  if (!dos || dos->substr(0, 2) != "MZ") return Fail(Error("not a PE image"));
  const uint32_t pe = u32(*dos, 0x3c);
  auto hdr = f.at(pe, 24);
  if (!hdr || hdr->substr(0, 4) != std::string_view("PE\0\0", 4)) return Fail(Error("not a PE image"));
  const uint16_t nsec = u16(*hdr, 6);
  const uint16_t optSize = u16(*hdr, 20);
  if (nsec > kMaxSections) return Fail(Error("too many sections"));
  auto opt = f.at(pe + 24, optSize);
  if (!opt) return Fail(Error("truncated optional header"));
  const uint16_t magic = u16(*opt, 0);
  const std::size_t dirs = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
  const std::size_t count_at = magic == 0x20b ? 108 : 92;
  if (dirs == 0) return Fail(Error("unknown optional header"));
  if (u32(*opt, count_at) < 3 || dirs + 24 > opt->size()) return Fail(Error("no resource directory"));
  PeImage img;
  img.resourceRVA = u32(*opt, dirs + 16);
  if (img.resourceRVA == 0) return Fail(Error("no resources"));
  auto table = f.at(uint64_t{pe} + 24 + optSize, uint32_t{nsec} * 40);
  if (!table) return Fail(Error("truncated section table"));
  for (uint16_t i = 0; i < nsec; ++i) {
    const std::size_t o = std::size_t{i} * 40;
    img.sections.push_back({u32(*table, o + 12), u32(*table, o + 8), u32(*table, o + 16), u32(*table, o + 20)});
  }
  return img;
}

// The entry of a resource directory with this id (or the first entry when
// id is empty): its offset field, relative to the resource section.
Result<uint32_t> dirEntry(const FileReader& f, uint64_t base, uint32_t dir, std::optional<uint32_t> id) {
  auto head = f.at(base + dir, 16);
  if (!head) return Fail(Error("truncated resource directory"));
  const uint32_t n = uint32_t{u16(*head, 12)} + u16(*head, 14);
  if (n == 0 || n > 4096) return Fail(Error("empty resource directory"));
  auto entries = f.at(base + dir + 16, n * 8);
  if (!entries) return Fail(Error("truncated resource directory"));
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t name = u32(*entries, i * 8);
    if (!id || ((name & 0x80000000u) == 0 && name == *id)) return u32(*entries, i * 8 + 4);
  }
  return Fail(Error("not found"));
}

// The raw VS_VERSIONINFO block of the image.
Result<std::string> versionBlob(const FileReader& f) {
  auto img = readHeaders(f);
  if (!img) return Fail(img.error());
  auto base = fileOffset(img->sections, img->resourceRVA);
  if (!base) return Fail(Error("resource directory outside every section"));
  uint32_t off = 0;
  const std::optional<uint32_t> path[3] = {kRTVersion, std::nullopt, std::nullopt};
  for (int level = 0; level < 3; ++level) {
    auto e = dirEntry(f, *base, off & 0x7fffffffu, path[level]);
    if (!e) return Fail(e.error());
    if (level < 2 && (*e & 0x80000000u) == 0) return Fail(Error("malformed resource tree"));
    off = *e;
  }
  auto data = f.at(*base + (off & 0x7fffffffu), 16);
  if (!data) return Fail(Error("truncated resource entry"));
  const uint32_t rva = u32(*data, 0), size = u32(*data, 4);
  if (size == 0 || size > kMaxVersionSize) return Fail(Error("resource size 0"));
  auto at = fileOffset(img->sections, rva);
  if (!at) return Fail(Error("version data outside every section"));
  return f.at(*at, size);
}

// UTF-16LE from off up to the first zero or end, as UTF-8.
std::string utf16(std::string_view b, std::size_t off, std::size_t end) {
  std::string out;
  auto put = [&](uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  };
  end = std::min(end, b.size());
  for (std::size_t i = off; i + 1 < end; i += 2) {
    uint32_t c = u16(b, i);
    if (c == 0) break;
    if (c >= 0xd800 && c < 0xdc00 && i + 3 < end) {
      uint32_t lo = u16(b, i + 2);
      if (lo >= 0xdc00 && lo < 0xe000) {
        put(0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00));
        i += 2;
        continue;
      }
    }
    put(c >= 0xd800 && c < 0xe000 ? 0xfffd : c);
  }
  return out;
}

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One Node of the version tree: key, value bytes and where children lie.
struct Node {
  std::string key;
  std::size_t value = 0, valueEnd = 0, children = 0, end = 0;
};

std::optional<Node> nodeAt(std::string_view b, std::size_t off, std::size_t limit) {
  const uint16_t len = u16(b, off);
  if (len < 6 || off + len > std::min(limit, b.size())) return std::nullopt;
  Node n;
  n.end = off + len;
  std::size_t k = off + 6;
  while (k + 1 < n.end && u16(b, k) != 0) k += 2;
  n.key = utf16(b, off + 6, k);
  n.value = align4(k + 2);
  const std::size_t vlen = u16(b, off + 4) == 1 ? std::size_t{u16(b, off + 2)} * 2 : u16(b, off + 2);
  n.valueEnd = std::min(n.value + vlen, n.end);
  n.children = align4(n.valueEnd);
  return n;
}

// The Node at a path of keys below root (keys compared without case).
std::optional<Node> query(std::string_view b, const std::vector<std::string>& path) {
  auto cur = nodeAt(b, 0, b.size());
  for (const std::string& key : path) {
    if (!cur) return std::nullopt;
    std::optional<Node> found;
    for (std::size_t off = cur->children; off < cur->end;) {
      auto child = nodeAt(b, off, cur->end);
      if (!child) break;
      if (EqualFold(child->key, key)) {
        found = child;
        break;
      }
      off = align4(child->end);
    }
    cur = found;
  }
  return cur;
}

// The resource read from the file's PE image.
Result<FileVersionInfo> ReadImage(const std::string& native_path) {
  FileReader f(native_path);
  if (!f.ok()) return Fail(FromErrno(errno));
  auto blob = versionBlob(f);
  if (!blob) {
    return Fail(Wrapf(WinErr(kErrorResourceTypeNotFound), "no version resource in {}: {}", native_path,
                      blob.error().Message()));
  }
  FileVersionInfo vi;
  auto tr = query(*blob, {"VarFileInfo", "Translation"});
  for (std::size_t at = tr ? tr->value : 0; tr && at + 4 <= tr->valueEnd; at += 4) {
    vi.translations.push_back({u16(*blob, at), u16(*blob, at + 2)});
  }
  if (vi.translations.empty()) return vi;
  const std::string lang = fmt::format("{:04x}{:04x}", vi.translations[0].language, vi.translations[0].code_page);
  auto text = [&](const char* name) {
    auto n = query(*blob, {"StringFileInfo", lang, name});
    return n ? utf16(*blob, n->value, n->end) : std::string();
  };
  vi.CompanyName = text("CompanyName");
  vi.ProductName = text("ProductName");
  vi.OriginalFilename = text("OriginalFilename");
  vi.FileDescription = text("FileDescription");
  return vi;
}

}  // namespace

Result<FileVersionInfo> GetFileVersionInfo(const std::string& native_path) {
  if (uint32_t code = script::TakeFailure("GetFileVersionInfo", native_path)) return Fail(WinErr(code));
  auto listed = sim::ListedVersion(native_path);
  if (!listed) return Fail(listed.error());
  if (*listed) return std::move(**listed);
  return ReadImage(native_path);
}

}  // namespace brisel::platform
