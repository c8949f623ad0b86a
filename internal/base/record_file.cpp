#include "internal/base/record_file.h"

#include <cerrno>
#include <cstdio>

#include "internal/base/html_json.h"
#include "internal/base/text.h"

namespace brisel {

Result<Json> ReadRecordJSON(const RecordFile& f, const std::string& path) {
  auto data = f.maxBytes == 0 ? ReadFile(path) : ReadRegularFile(path, f.maxBytes);
  if (!data) {
    if (Is(data.error(), ErrNotExist)) return Fail(Error(*f.missing));
    return Fail(Wrapf(data.error(), "reading {}", f.noun));
  }
  auto j = ParseJSON(*data);
  if (!j) return Fail(RecordUndecodable(f, path, j.error()));
  return j;
}

Error RecordUndecodable(const RecordFile& f, const std::string& path, const Error& cause) {
  if (f.undecodable) return Wrapf(Error(*f.undecodable, cause.Message()), "parsing {} {}", f.noun, Quote(path));
  return Wrapf(cause, "parsing {} {}", f.noun, Quote(path));
}

Status CheckRecordVersion(const RecordFile& f, const std::string& path, int have) {
  if (f.version == 0 || have == f.version) return Ok();
  std::string text = fmt::format("{} {} has version {}, want {}", f.versionNoun, Quote(path), have, f.version);
  if (f.otherVersion) return Fail(Error(*f.otherVersion, std::move(text)));
  return Fail(Error(std::move(text)));
}

Result<FileLock> LockRecord(const RecordFile& f, const std::string& path) {
  if (path.empty()) return FileLock();
  auto lock = FileLock::For(path, kRecordLockWait);
  if (lock || !Is(lock.error(), ErrLockHeld)) return lock;
  return Fail(Error(ErrLockHeld, fmt::format("another process has been changing {} for {} seconds ({} is held)",
                                             f.changing.empty() ? f.noun : f.changing, kRecordLockWait / Second,
                                             Quote(FileLock::PathFor(path)))));
}

Status SaveRecord(const RecordFile& f, const std::string& path, const Json& j,
                  std::function<Status(const std::string&)> protect) {
  if (Status st = MakeDirs(DirName(path)); !st) return Fail(Wrapf(st.error(), "{}", f.makingFolder));
  auto lock = LockRecord(f, path);
  if (!lock) return Fail(lock.error());
  std::string data = f.htmlSafe ? HTMLSafeJSON(j) : f.compact ? CompactJSON(j) : IndentJSON(j);
  while (!data.empty() && data.back() == '\n') data.pop_back();
  if (f.finalNewline) data += '\n';
  WriteOptions opts;
  opts.owner_only = f.ownerOnly;
  opts.before_rename = std::move(protect);
  Status st = WriteFileAtomic(path, data, opts);
  if (!st && !f.writing.empty()) return Fail(Wrapf(st.error(), "{}", f.writing));
  return st;
}

Result<std::string> MoveRecordAside(const RecordFile& f, const std::string& path) {
  const std::string aside = path + ".damaged";
  auto lock = LockRecord(f, path);
  if (!lock) return Fail(lock.error());
  if (Status st = CheckWritablePath(DirName(path)); !st) return Fail(st.error());
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    return Fail(FromErrno(fmt::format("moving the damaged {} aside", f.noun), errno));
  }
  return aside;
}

}  // namespace brisel
