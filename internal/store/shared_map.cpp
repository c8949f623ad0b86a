#include "internal/store/shared_map.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace brisel::store::sqlite {
namespace {

constexpr const char* kName = "brisel-shared-map";
// The most of a file mapped: far past any statistics database, far within
// a 64-bit process's addresses.
constexpr sqlite3_int64 kMostMapped = sqlite3_int64{1} << 40;

// Room a new map leaves past the file's end, so that a growing file is
// mapped again only now and then (addresses only: nothing past the end is
// ever touched): an eighth of the file, and at least 64 MiB.
sqlite3_int64 withRoom(sqlite3_int64 size) { return size + std::max(sqlite3_int64{64} << 20, size / 8); }

struct Map {
  const char* base;
  sqlite3_int64 len;
};

// One file (by device and inode) while any connection of this process has it
// open through this layer, in any mode. The maps are kept while any
// read-only connection has it open: a page handed out from an older map may
// still be in use after a larger one replaced it. The maps are made from
// descriptors this layer opened itself, and those are closed only when the
// count of the file's open connections falls to zero. Closing any descriptor
// of a file drops every POSIX lock the process holds on it, SQLite's locks
// among them; a writer in another process that then closed would take itself
// for the file's last user and delete the write-ahead journal and its index
// from under this process's connections. With no connection of this process
// left on the file, no lock of SQLite's is left to lose. For this to hold
// every connection of the process is opened through this layer (Conn::Open
// does so), writable ones too: they are counted, and otherwise passed
// through.
struct Shared {
  int files = 0;
  int readers = 0;  // of the files, those reading from the maps
  std::vector<int> fds;  // of this file; maps are made from the first
  std::vector<Map> maps;  // newest last
};

std::mutex mu;
std::map<std::pair<dev_t, ino_t>, Shared>& shares() {
  static auto* const m = new std::map<std::pair<dev_t, ino_t>, Shared>();
  return *m;
}

// The file as SQLite sees it: the default layer's file follows it in the
// same allocation. The map fields are this connection's view of its
// file's newest map, used only by the connection's own thread.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  std::pair<dev_t, ino_t> id{};
  bool counted = false;  // a database file, in its file's count
  bool shared = false;   // read-only too: its pages come from the shared maps
  const char* map = nullptr;
  sqlite3_int64 mapped = 0;  // bytes of map known to lie inside the file
  sqlite3_int64 limit = 0;   // the most SQLite may map (its mmap_size)
};

sqlite3_vfs* theVfs();

File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real(sqlite3_file* f) { return of(f)->real; }
sqlite3_vfs* defaultVfs() { return static_cast<sqlite3_vfs*>(theVfs()->pAppData); }

// Gives a descriptor to the share of the file it is (the one expected,
// unless the path was given another file meanwhile), where it stays until
// the share ends; under mu. It is closed at once only when no connection of
// this process has that file open, and so none can hold a lock on it.
void keep(int fd) {
  struct stat st {};
  auto it = ::fstat(fd, &st) == 0 ? shares().find({st.st_dev, st.st_ino}) : shares().end();
  if (it == shares().end()) {
    ::close(fd);
    return;
  }
  it->second.fds.push_back(fd);
}

// A new map of the file reaching past size bytes, made from a descriptor
// the share keeps (every one of them is of the share's file); under mu.
bool mapAnew(File* f, Shared& s, sqlite3_int64 size) {
  if (s.fds.empty()) return false;
  const sqlite3_int64 len = std::min(f->limit, withRoom(size));
  void* p = ::mmap(nullptr, static_cast<size_t>(len), PROT_READ, MAP_SHARED, s.fds.front(), 0);
  if (p == MAP_FAILED) return false;
  s.maps.push_back({static_cast<const char*>(p), len});
  return true;
}

// Brings the connection's view up to the file's size and its newest map,
// mapping it again when the file has grown past every map; under mu.
void refresh(File* f, sqlite3_int64 size) {
  Shared& s = shares()[f->id];
  if ((s.maps.empty() || s.maps.back().len < std::min(size, f->limit)) && !mapAnew(f, s, size)) return;
  f->map = s.maps.back().base;
  f->mapped = std::min({size, s.maps.back().len, f->limit});
}

int fetch(sqlite3_file* file, sqlite3_int64 off, int amt, void** pp) {
  File* f = of(file);
  *pp = nullptr;
  // A file not read from the shared maps keeps the default layer's own.
  const sqlite3_io_methods* own = f->real->pMethods;
  if (!f->shared) return own->iVersion >= 3 ? own->xFetch(f->real, off, amt, pp) : SQLITE_OK;
  if (off + amt > f->limit) return SQLITE_OK;
  if (off + amt > f->mapped) {
    sqlite3_int64 size = 0;
    if (int rc = f->real->pMethods->xFileSize(f->real, &size); rc != SQLITE_OK) return rc;
    std::lock_guard lock(mu);
    refresh(f, size);
  }
  // Past the file's end, SQLite reads the page by a read call instead.
  if (off + amt <= f->mapped) *pp = const_cast<char*>(f->map) + off;
  return SQLITE_OK;
}

// Pages stay mapped until the file's last reader closes it. Without a
// page, SQLite says the database changed since the connection last read
// it: its size is asked again at the next fetch, so a file made shorter
// meanwhile is never read past its end.
int unfetch(sqlite3_file* file, sqlite3_int64 off, void* page) {
  File* f = of(file);
  const sqlite3_io_methods* own = f->real->pMethods;
  if (!f->shared) return own->iVersion >= 3 ? own->xUnfetch(f->real, off, page) : SQLITE_OK;
  if (!page) f->mapped = 0;
  return SQLITE_OK;
}

// The limit SQLite sets on its map (its mmap_size) is this layer's: the
// default layer caps it at what SQLite was built for (2 GB on this
// platform), past which a database's pages would be copied into each
// connection's own cache by read calls. For a shared file the default
// layer maps nothing itself: its fetches never reach it.
int fileControl(sqlite3_file* file, int op, void* arg) {
  File* f = of(file);
  const sqlite3_int64 want = op == SQLITE_FCNTL_MMAP_SIZE ? *static_cast<sqlite3_int64*>(arg) : -1;
  const int rc = f->real->pMethods->xFileControl(f->real, op, arg);
  if (want < 0 || rc != SQLITE_OK) return rc;
  f->limit = std::min(want, kMostMapped);
  f->mapped = std::min(f->mapped, f->limit);
  return rc;
}

// Called once SQLite has closed the file: the last reader of this process
// to go takes the maps with it (unmapping drops no lock), the last
// connection of any mode the descriptors.
void leave(File* f) {
  if (!f->counted) return;
  std::lock_guard lock(mu);
  auto it = shares().find(f->id);
  if (it == shares().end()) return;
  Shared& s = it->second;
  if (f->shared && --s.readers == 0) {
    for (const Map& m : s.maps) ::munmap(const_cast<char*>(m.base), static_cast<size_t>(m.len));
    s.maps.clear();
  }
  if (--s.files > 0) return;
  for (int fd : s.fds) ::close(fd);
  shares().erase(it);
}

int closeFile(sqlite3_file* file) {
  File* f = of(file);
  const int rc = f->real->pMethods->xClose(f->real);
  leave(f);
  f->~File();
  return rc;
}

sqlite3_io_methods methods() {
  sqlite3_io_methods m{};
  m.iVersion = 3;
  m.xClose = closeFile;
  m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); };
  m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xWrite(real(f), b, n, o);
  };
  m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); };
  m.xSync = [](sqlite3_file* f, int fl) { return real(f)->pMethods->xSync(real(f), fl); };
  m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); };
  m.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
  m.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
  m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); };
  m.xFileControl = fileControl;
  m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
  m.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
  m.xShmMap = [](sqlite3_file* f, int r, int sz, int ext, void volatile** pp) {
    return real(f)->pMethods->xShmMap(real(f), r, sz, ext, pp);
  };
  m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); };
  m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
  m.xShmUnmap = [](sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); };
  m.xFetch = fetch;
  m.xUnfetch = unfetch;
  return m;
}

const sqlite3_io_methods kMethods = methods();

// A database file (of any mode) is counted in its file's share; a
// read-only one also reads from the share's maps, and the first of those
// opens the descriptor they are made from. It is opened after SQLite's own
// open, while the connection holds no lock yet, and kept until the share
// ends (keep). Journals and files without a name pass through.
void join(File* f, const char* name, int flags) {
  struct stat st {};
  if (!name || !(flags & SQLITE_OPEN_MAIN_DB) || ::stat(name, &st) != 0) return;
  f->id = {st.st_dev, st.st_ino};
  f->counted = true;
  f->shared = (flags & SQLITE_OPEN_READONLY) != 0;
  std::lock_guard lock(mu);
  Shared& s = shares()[f->id];
  s.files++;
  if (f->shared) s.readers++;
  if (!f->shared || !s.fds.empty()) return;
  if (const int fd = ::open(name, O_RDONLY | O_CLOEXEC); fd >= 0) keep(fd);
}

int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = new (file) File();
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  const int rc = defaultVfs()->xOpen(defaultVfs(), name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->~File();
    file->pMethods = nullptr;
    return rc;
  }
  join(f, name, flags);
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

sqlite3_vfs* theVfs() {
  static sqlite3_vfs* const vfs = [] {
    (void)sqlite3_initialize();
    sqlite3_vfs* d = sqlite3_vfs_find(nullptr);
    auto* v = new sqlite3_vfs(*d);
    v->szOsFile = static_cast<int>(sizeof(File)) + d->szOsFile;
    v->zName = kName;
    v->pAppData = d;
    v->pNext = nullptr;
    v->xOpen = openFile;
    return v;
  }();
  return vfs;
}

}  // namespace

const char* SharedMapVfs() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_vfs_register(theVfs(), 0); });
  return kName;
}

int SharedMapsOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::lock_guard lock(mu);
  auto it = shares().find({st.st_dev, st.st_ino});
  return it == shares().end() ? 0 : static_cast<int>(it->second.maps.size());
}

}  // namespace brisel::store::sqlite
