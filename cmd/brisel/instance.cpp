#include "cmd/brisel/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/platform/sim_testing.h"

namespace brisel::ui {

struct Instance::Impl {
  std::string dir;  // the folder of the lock and the socket, removed at the end
  UniqueFd lock, sock;
  std::thread thread;
  std::atomic<bool> closing{false};
  std::function<std::string(const HandOff&)> onSecond;
};

namespace {

// FNV-1a, enough to keep two machines' folders apart.
uint64_t hashOf(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

Status privateDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(FromErrno("mkdir " + dir, errno));
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return Fail(FromErrno("lstat " + dir, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return Fail(Errorf("the single-instance folder {} is not private", dir));
  return Ok();
}

Result<sockaddr_un> addressIn(const std::string& dir) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = dir + "/s";
  if (path.size() >= sizeof a.sun_path) return Fail(Errorf("the single-instance path {} is too long", path));
  std::copy(path.begin(), path.end(), a.sun_path);
  return a;
}

std::string encode(const HandOff& off) {
  Json j{{"args", off.args}, {"cwd", off.cwd}};
  std::string s = CompactJSON(j);
  if (s.size() > kHandOffLimit) s = CompactJSON(Json{{"args", Json::array()}, {"cwd", ""}});
  return s;
}

// Reads what the running instance answers: "ok" and a line feed, then the
// text for the second start's terminal, up to kAnswerLimit bytes within 5 s.
Result<std::string> readAnswer(int fd) {
  std::string buf;
  char b[1024];
  while (buf.size() <= kAnswerLimit + 3) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    const ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) break;
    buf.append(b, static_cast<size_t>(n));
  }
  if (!buf.starts_with("ok\n")) return Fail(Errorf("the running interface did not answer"));
  buf.erase(0, 3);
  if (buf.size() > kAnswerLimit) buf.resize(kAnswerLimit);
  return buf;
}

// Sends the hand-off to the running instance; answers what it said.
Result<std::string> handOver(const sockaddr_un& addr, const HandOff& off) {
  for (int attempt = 0;; attempt++) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Fail(FromErrno("the single-instance socket", errno));
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string msg = encode(off);
      if (send(fd.get(), msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size()))
        return Fail(FromErrno("the single-instance socket", errno));
      shutdown(fd.get(), SHUT_WR);
      return readAnswer(fd.get());
    }
    // The first start holds the lock but may not listen yet.
    if (attempt >= 100) return Fail(Errorf("the running interface does not listen: {}", std::strerror(errno)));
    usleep(50 * 1000);
  }
}

// Reads one hand-off of at most kHandOffLimit bytes, within 2 s.
std::optional<HandOff> receive(int fd) {
  std::string buf;
  char b[4096];
  while (buf.size() <= kHandOffLimit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return std::nullopt;
    const ssize_t n = read(fd, b, sizeof b);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    buf.append(b, static_cast<size_t>(n));
  }
  if (buf.size() > kHandOffLimit) return std::nullopt;
  auto j = ParseJSON(buf);
  if (!j || !j->is_object()) return std::nullopt;
  HandOff off;
  for (const Json& a : j->value("args", Json::array()))
    if (a.is_string()) off.args.push_back(a.get<std::string>());
  off.cwd = j->value("cwd", "");
  return off;
}

// A folder of this account's own that no other account can write into;
// empty when `dir` is not one.
std::string ownFolder(const char* dir) {
  struct stat st{};
  if (!dir || dir[0] != '/' || stat(dir, &st) != 0) return "";
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) return "";
  return dir;
}

const char* homeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_dir : nullptr;
}

// Whether a claim could use the folder: private already, or not there yet.
bool usable(const std::string& dir) {
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool sameAccount(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

std::vector<std::string> InstanceDirs() {
  const uint64_t h = hashOf(std::string(kInstanceID) + "\n" + platform::SimRoot());
  std::vector<std::string> dirs;
  if (std::string run = ownFolder(std::getenv("XDG_RUNTIME_DIR")); !run.empty())
    dirs.push_back(fmt::format("{}/brisel-{:016x}", run, h));
  const char* tmp = std::getenv("TMPDIR");
  dirs.push_back(fmt::format("{}/brisel-{}-{:016x}", tmp && *tmp ? tmp : "/tmp", geteuid(), h));
  if (std::string home = ownFolder(homeDir()); !home.empty()) dirs.push_back(fmt::format("{}/.brisel-{:016x}", home, h));
  return dirs;
}

std::string InstanceDir() {
  const std::vector<std::string> dirs = InstanceDirs();
  for (const std::string& dir : dirs)
    if (usable(dir)) return dir;
  return dirs.front();
}

Result<Claim> ClaimInstance(const HandOff& off) {
  // The first folder that is private, or can be made so, is the one every
  // start of this account agrees on; a folder another account made first
  // is passed over, never used.
  std::string dir;
  Status made = Ok();
  for (const std::string& d : InstanceDirs()) {
    made = privateDir(d);
    if (made) {
      dir = d;
      break;
    }
    log::Warn("the single-instance folder is taken; trying the next", {{"err", made.error()}});
  }
  if (dir.empty()) return Fail(made.error());
  auto addr = addressIn(dir);
  if (!addr) return Fail(addr.error());
  // An interface that ends removes the folder, its lock file first while
  // it still holds it: a lock taken on a file no longer in the folder is
  // no claim, and the folder is made and claimed afresh.
  UniqueFd lock;
  for (int attempt = 0;; attempt++) {
    if (attempt > 0) {
      if (Status again = privateDir(dir); !again) return Fail(again.error());
    }
    lock = UniqueFd(open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // (The folder itself may have gone with the interface that just ended.)
    if (lock.get() < 0 && errno == ENOENT && attempt < 100) continue;
    if (lock.get() < 0) return Fail(FromErrno("the single-instance socket", errno));
    const bool held = flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
    if (!held && errno != EWOULDBLOCK) return Fail(FromErrno("the single-instance socket", errno));
    struct stat st{};
    if (fstat(lock.get(), &st) == 0 && st.st_nlink == 0 && attempt < 100) {
      usleep(10 * 1000);
      continue;
    }
    if (held) break;
    auto said = handOver(*addr, off);
    if (!said) return Fail(said.error());
    return Claim{nullptr, true, std::move(*said)};
  }
  unlink(addr->sun_path);  // a socket left by an earlier run that ended
  UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return Fail(FromErrno("the single-instance socket", errno));
  if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || listen(sock.get(), 8) != 0)
    return Fail(FromErrno("the single-instance socket", errno));
  auto impl = std::make_unique<Instance::Impl>();
  impl->dir = dir;
  impl->lock = std::move(lock);
  impl->sock = std::move(sock);
  return Claim{std::make_unique<Instance>(std::move(impl)), false, ""};
}

Instance::Instance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Instance::~Instance() { Close(); }

void Instance::Listen(std::function<std::string(const HandOff&)> onSecond) {
  impl_->onSecond = std::move(onSecond);
  impl_->thread = std::thread([impl = impl_.get()] {
    while (!impl->closing) {
      UniqueFd c(accept4(impl->sock.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      if (impl->closing) return;
      if (!sameAccount(c.get())) {
        log::Warn("a second start from another account was ignored");
        continue;
      }
      auto off = receive(c.get());
      if (!off) continue;
      std::string answer = "ok\n" + impl->onSecond(*off);
      if (answer.size() > kAnswerLimit + 3) answer.resize(kAnswerLimit + 3);
      (void)!send(c.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  });
}

void Instance::Close() {
  if (impl_->closing.exchange(true)) return;
  shutdown(impl_->sock.get(), SHUT_RDWR);
  if (impl_->thread.joinable()) impl_->thread.join();
  // Nothing is left behind: the socket, then the lock file while it is
  // still held, then the folder (kept when something else is in it).
  unlink((impl_->dir + "/s").c_str());
  unlink((impl_->dir + "/lock").c_str());
  rmdir(impl_->dir.c_str());
  impl_->lock.reset();
}

}  // namespace brisel::ui
