#include "internal/preflight/preflight.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/file.h"
#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/platform/sysprog.h"
#include "internal/sysexe/sysexe.h"

namespace brisel::preflight {
namespace {

// A system tool that does not answer must not hold up the engine's start.
constexpr Duration kToolLimit = Second * 30;

struct HintRow {
  std::string_view names[4];
  std::string_view hint;
};

constexpr HintRow kHints[] = {
    {{"dns.exe"}, "the Windows DNS Server role is installed. Stop it with: sc stop DNS"},
    {{"vmms.exe", "vmmsp.exe"},
     "Hyper-V's virtual switch is binding :53. Disable the Default Switch, or use -port"},
    {{"named.exe", "unbound.exe", "acrylicservice.exe", "dnscrypt-proxy.exe"},
     "another local DNS proxy is running; stop it before starting Brisel"},
    {{"vpnkit.exe", "dockerd.exe", "com.docker.backend.exe"},
     "Docker Desktop is binding :53. Quit Docker, or run Brisel on another port with -port"},
    {{"svchost.exe"},
     "usually Internet Connection Sharing. Stop it with: sc stop SharedAccess && sc config "
     "SharedAccess start= disabled"},
    {{"adguardsvc.exe"}, "AdGuard for Windows is already running and will conflict"},
};

// Binds one socket of the type to the address; closes it at once.
Status TryBind(std::string_view ip, uint16_t port, int type) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = type;
  addrinfo* res = nullptr;
  std::string host(ip);
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    return Fail(Errorf("parsing address {}: {}", Quote(ip), gai_strerror(rc)));
  }
  UniqueFd fd(socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    int e = errno;
    freeaddrinfo(res);
    return Fail(FromErrno("socket", e));
  }
  if (type == SOCK_STREAM) {
    // As every listener here does: connections lingering in TIME_WAIT do
    // not make a port busy.
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  Status st = Ok();
  if (bind(fd.get(), res->ai_addr, res->ai_addrlen) != 0) {
    st = Fail(FromErrno("bind", errno));
  } else if (type == SOCK_STREAM && listen(fd.get(), 1) != 0) {
    st = Fail(FromErrno("listen", errno));
  }
  freeaddrinfo(res);
  return st;
}

// Runs a system tool; its output, or empty when it cannot run or fails.
std::string RunTool(std::string_view name, const std::vector<std::string>& args) {
  Context ctx = Context::WithTimeout(Context::Background(), kToolLimit);
  auto run = platform::RunProgram(ctx, sysexe::Path(name), args);
  ctx.Cancel();
  if (!run || run->exit_code != 0) return "";
  return run->output;
}

int HolderOf(std::string_view proto, uint16_t port) {
  std::string out = RunTool("netstat", {"-ano", "-p", std::string(proto)});
  return ParseNetstat(out, proto, port);
}

std::string NameOf(int pid) {
  std::string out = RunTool("tasklist", {"/FI", "PID eq " + std::to_string(pid), "/FO", "CSV", "/NH"});
  return ParseTasklist(out, pid);
}

Error Busy(std::string addr, std::string proto, Error err, uint16_t port) {
  PortBusyError b{std::move(addr), std::move(proto), 0, "", std::move(err)};
  b.PID = HolderOf(b.Proto, port);
  if (b.PID != 0) b.Process = NameOf(b.PID);
  return Error(ErrPortBusy, b.Message()).WithDetail(b);
}

}  // namespace

std::string PortBusyError::Message() const {
  std::string msg = "cannot bind " + Proto + " " + Addr;
  if (!Process.empty()) {
    msg += ": held by " + Process + " (pid " + std::to_string(PID) + ")";
  } else if (PID != 0) {
    msg += ": held by pid " + std::to_string(PID);
  } else {
    msg += ": " + Err.Message();
  }
  std::string_view hint = Hint(Process);
  if (!hint.empty()) msg += "\n  hint: " + std::string(hint);
  return msg;
}

std::string_view Hint(std::string_view process) {
  if (process.empty()) return kNetstatHint;
  std::string name = ToLower(process);
  // Windows image names carry their extension; a name without one (a
  // program of this machine) is compared as its .exe.
  if (name.find('.') == std::string::npos) name += ".exe";
  for (const HintRow& row : kHints) {
    for (std::string_view n : row.names) {
      if (!n.empty() && n == name) return row.hint;
    }
  }
  return "";
}

std::string JoinHostPort(std::string_view ip, uint16_t port) {
  std::string host(ip);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

Status CheckPort(std::string_view ip, uint16_t port) {
  std::string addr = JoinHostPort(ip, port);
  if (Status st = TryBind(ip, port, SOCK_DGRAM); !st) return Fail(Busy(addr, "udp", st.error(), port));
  if (Status st = TryBind(ip, port, SOCK_STREAM); !st) return Fail(Busy(addr, "tcp", st.error(), port));
  return Ok();
}

Status WaitForPort(const Context& ctx, std::string_view ip, uint16_t port, Duration max_wait,
                   const BusyNotice& notice) {
  Status st = CheckPort(ip, port);
  if (st || max_wait <= Duration(0)) return st;
  if (notice) notice(st.error(), kRetryEvery);
  Time until = Time::Now().Add(max_wait);
  while (Time::Now() < until) {
    if (!ctx.Wait(kRetryEvery)) break;
    st = CheckPort(ip, port);
    if (st) return st;
  }
  return st;
}

int ParseNetstat(std::string_view listing, std::string_view proto, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const std::string& line : Split(listing, "\n")) {
    std::vector<std::string> f = Fields(line);
    if (f.size() <= 2 || !EqualFold(f[0], proto) || !HasSuffix(f[1], suffix)) continue;
    // The owning process's id ends the row; a row that ends otherwise names none.
    if (auto pid = ParseInt<int>(f.back(), 0); pid) return *pid;
  }
  return 0;
}

std::string ParseTasklist(std::string_view output, int pid) {
  // A row reads "image","pid",...; anything else (the note that nothing
  // matched, an error, a header) names no process.
  const std::string row_end = "\",\"" + std::to_string(pid) + "\"";
  while (!output.empty()) {
    const size_t nl = output.find('\n');
    std::string_view row = TrimSpace(output.substr(0, nl));
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (!row.starts_with('"')) continue;
    const size_t close = row.find("\",\"", 1);
    if (close == std::string_view::npos || close == 1) continue;
    if (row.substr(close).starts_with(row_end)) return std::string(row.substr(1, close - 1));
  }
  return "";
}

}  // namespace brisel::preflight
