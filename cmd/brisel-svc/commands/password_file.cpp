// Password files: which files may be read as one, and how their bytes
// become the password text.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "cmd/brisel-svc/commands/installer.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/platform/accounts.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"

namespace brisel::svc {
namespace {

void appendUTF8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool validUTF8(std::string_view b) {
  size_t i = 0;
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (n == 4) return false;
    for (size_t k = 1; k <= n; k++) {
      if (i + k >= b.size() || (static_cast<unsigned char>(b[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

std::string canonical(const std::string& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c.string();
}

// The engine's own temporary folders: the account's known temporary folder
// and the process's. A hand-off file there is read whoever wrote it (an
// installer's password file included).
bool inOwnTempFolder(const std::string& dir) {
  std::string d = canonical(dir);
  if (auto t = platform::KnownFolderPath(platform::KnownFolder::kTemp); t && canonical(*t) == d) return true;
  std::error_code ec;
  auto sys = std::filesystem::temp_directory_path(ec);
  return !ec && canonical(sys.string()) == d;
}

// The temporary folder of an account, from the machine's profile list.
std::optional<std::string> accountTempFolder(const platform::Sid& account) {
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine,
                               fmt::format("{}\\{}", platform::kProfileListKey, account.String()),
                               platform::key_access::kQueryValue);
  if (!key) return std::nullopt;
  auto profile = key->GetString("ProfileImagePath");
  if (!profile) return std::nullopt;
  auto expanded = platform::ExpandEnvironmentStrings(*profile);
  if (!expanded) return std::nullopt;
  auto temp = platform::ToNativePath(*expanded + "\\AppData\\Local\\Temp");
  if (!temp) return std::nullopt;
  return *temp;
}

// A standard user's window hands its file over from that person's own
// temporary folder to an engine elevated as an administrator's account,
// whose temporary folder is another. Such a file is read only when it lies
// in the temporary folder of the account that owns it and carries the
// hand-off list, which only the interface's writing gives it.
bool inOwnersTempFolder(const std::string& path, const std::string& dir) {
  auto sd = platform::GetFileSecurity(path);
  if (!sd || !sd->owner || !guard::IsHandOffList(*sd)) return false;
  auto temp = accountTempFolder(*sd->owner);
  return temp && canonical(*temp) == canonical(dir);
}

// A password file is deleted once read, and these commands run elevated:
// only a file in the hand-off form is read, so a command line naming any
// other file (the settings, a link planted in the temporary folder, any
// file of the machine) deletes nothing.
Status handOffForm(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Ok();  // the read reports a missing file
  auto refuse = [&](std::string_view why) { return Fail(Errorf("refusing the password file {}: {}", Quote(path), why)); };
  if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  std::string name = BaseName(path), dir = DirName(path);
  const bool request = name.rfind("brisel-", 0) == 0 && name.size() > 12 && name.ends_with(".json");
  const bool installer = name == "password" && BaseName(dir) == "Brisel-update";
  const std::string temp = installer ? DirName(dir) : dir;
  if ((request || installer) && (inOwnTempFolder(temp) || inOwnersTempFolder(path, temp))) return Ok();
  return refuse("only a hand-off file in the temporary folder (brisel-*.json, or the installer's "
                "Brisel-update\\password) is read and deleted");
}

}  // namespace

std::string utf16LE(std::string_view b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = static_cast<uint8_t>(b[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[i + 1])) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      uint32_t lo = static_cast<uint8_t>(b[i + 2]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[i + 3])) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        appendUTF8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), &out);
        i += 2;
        continue;
      }
    }
    appendUTF8((u >= 0xD800 && u < 0xE000) ? 0xFFFD : u, &out);
  }
  return out;
}

bool looksUTF16LE(std::string_view b) {
  if (b.size() < 2 || b.size() % 2 != 0) return false;
  for (size_t i = 1; i < b.size(); i += 2) {
    if (b[i] == '\0') return true;
  }
  return !validUTF8(b);
}

std::string decodePassword(std::string_view b) {
  std::string text;
  if (b.size() >= 2 && b[0] == '\xFF' && b[1] == '\xFE') {
    text = utf16LE(b.substr(2));
  } else if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") {
    text = b.substr(3);
  } else if (looksUTF16LE(b)) {
    text = utf16LE(b);
  } else {
    text = b;
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

Result<std::string> consumePasswordFile(const std::string& path) {
  if (Status st = handOffForm(path); !st) return Fail(st.error());
  auto data = ReadRegularFile(path);
  int removed = ::unlink(path.c_str()) == 0 ? 0 : errno;
  if (!data) return Fail(Wrapf(data.error(), "reading the password file"));
  if (removed != 0 && removed != ENOENT) {
    return Fail(Wrapf(FromErrno("remove", removed), "removing the password file"));
  }
  return decodePassword(*data);
}

}  // namespace brisel::svc
