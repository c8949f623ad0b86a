// Security descriptors of files and folders, and creating a file with one.
// Paths are native paths (see folders.h). In the simulation the descriptor
// of each file set through here is kept in a store under the machine root,
// keyed by the file's identity so that it follows a rename as on Windows;
// entries of a folder marked inheritable reach what lies below it unless a
// descriptor there is protected; a file without any descriptor gets one read
// from its POSIX mode (owner, and Users for the "other" bits). Every change
// is mirrored onto the POSIX mode where it means something: the bits are the
// rights the file's owner and a standard user really hold, so a deny entry
// also takes away the POSIX rights it stands for and a secret file is 0600.
// The simulation changes files only under its machine root (see
// CheckChangeable); every change below refuses anything outside it.
// Thread safety: safe for concurrent use, also across processes (the store
// is replaced atomically under a lock file).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/security.h"

namespace brisel::platform {

// Which parts of a descriptor a call reads or writes.
namespace security_info {
inline constexpr uint32_t kOwner = 0x1;
inline constexpr uint32_t kGroup = 0x2;
inline constexpr uint32_t kDacl = 0x4;
}  // namespace security_info

// The descriptor of a file or folder (GetNamedSecurityInfo: a link is
// followed): owner, group and the access list with the entries it inherits
// (flagged ID) after its own. Errors carry a WinError: 2 or 3 when the path
// does not exist, 5 when this process may not read the descriptor.
[[nodiscard]] Result<SecurityDescriptor> GetFileSecurity(const std::string& path);

// Replaces the access list of a file or folder (SetNamedSecurityInfo with
// the DACL and the protected or unprotected flag); owner and group are left
// alone. A protected list takes nothing from the parent; an unprotected one
// keeps what it inherits. Needs administrator rights, ownership or the
// write-access-list right; else WinError 5. The change is made whole or not
// at all; entries that a folder passes down reach its contents at once.
[[nodiscard]] Status SetFileDacl(const std::string& path, const Acl& dacl, bool is_protected);
// Sets a null access list (everyone may do anything).
[[nodiscard]] Status SetFileNullDacl(const std::string& path);

// Whether this machine may change the file or folder at a native path at
// all: its access list, owner or mode, or delete it. On Windows the file's
// own list decides and this always passes. The simulation reads the whole
// file system (Z: is the real one) but changes nothing outside its machine
// root: every change there is refused with WinError 19 (write protected)
// and a message naming the path and the root, before anything is touched.
// The path itself need not exist; its folder is resolved through links.
[[nodiscard]] Status CheckChangeable(const std::string& path);

// Sets the owner (needs administrator rights, or the write-owner right for
// oneself). Errors carry a WinError.
[[nodiscard]] Status SetFileOwner(const std::string& path, const Sid& owner);

// An open file for writing, owned: the destructor closes it.
class File {
 public:
  File() = default;
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  File(File&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Writes all bytes (looping over short writes). Errors carry a WinError.
  [[nodiscard]] Status Write(std::span<const char> data);
  // Flushes to disk (FlushFileBuffers).
  [[nodiscard]] Status Sync();
  // Closes the file and reports what closing gave; closing twice is a no-op.
  [[nodiscard]] Status Close();
  bool IsOpen() const { return handle_ >= 0; }
  // The path the file was created at.
  const std::string& Path() const { return path_; }

 private:
  intptr_t handle_ = -1;
  std::string path_;
};

// Creates a new file for writing with this descriptor (CreateFile with
// CREATE_NEW and the descriptor in its security attributes): fails with
// WinError 80 when anything exists at the path, a link included, and never
// writes through a link. Only the access list of `sd` (and its protected
// flag) is applied; the owner is the process's account.
[[nodiscard]] Result<File> CreateFileExclusive(const std::string& path, const SecurityDescriptor& sd);

// Whether this process may replace the file at path with a new one of its
// own, as an atomic save does: add a file to its folder, and for an existing
// file delete it (DELETE on the file or delete-child on the folder). Windows
// refuses the save itself; asking first lets a caller tell "needs an
// administrator" apart before anything is written. An elevated process
// passes. Errors carry a WinError: 5 when refused, or the reading of a
// descriptor's.
[[nodiscard]] Status CheckReplaceAccess(const std::string& path);

// Flushes a folder's entries to disk, so that a rename inside it lasts.
// Errors carry a WinError.
[[nodiscard]] Status SyncFolder(const std::string& path);

// What the system reads of a file's identity and kind.
struct FileInfo {
  bool exists = false;
  bool directory = false;
  bool link = false;      // a symbolic link, junction or mount point
  uint32_t links = 0;     // hard link count
  uint64_t volume = 0;    // volume serial number (st_dev here)
  uint64_t index = 0;     // file index (st_ino here)
};
// Reads the file information of a path; `follow` false examines a link
// itself. Errors carry a WinError (2 or 3 for a missing path).
[[nodiscard]] Result<FileInfo> StatFile(const std::string& path, bool follow = true);

}  // namespace brisel::platform
