// The built interface program as its window uses it, for the benchmarks:
// starts build/cmd/brisel/brisel with the given flags on the simulated
// machine of BRISEL_SIM_ROOT, reads the address it prints, trades its
// one-time launch code for the run's token as the page does, and makes
// the page's calls (POST /api/call with the page's headers), timing
// each from the request sent to the answer read. The program is ended
// when the Window goes. SideBySide runs a benchmark over several
// statistics databases and prints their figures side by side.
// Thread safety: one thread at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/statsdb.h"

extern char** environ;

namespace brisel::bench {

class Window {
 public:
  // Starts the program; false (with a note on stderr) when it printed no
  // address.
  bool Start(const std::string& program, std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) return false;
    std::string text;
    char buf[512];
    const std::regex address(R"(Brisel's window: http://127\.0\.0\.1:(\d+)/#launch=([^\s]+)\n)");
    std::smatch m;
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
      text.append(buf, static_cast<size_t>(n));
      if (std::regex_search(text, m, address)) break;
    }
    out_ = out[0];
    if (m.empty()) {
      std::fprintf(stderr, "the interface printed no address: %s\n", text.c_str());
      return false;
    }
    port_ = std::stoi(m[1]);
    const std::string answer = Post("/api/launch", R"({"code":")" + m[2].str() + R"("})", nullptr);
    std::smatch t;
    const std::regex token(R"re("token"\s*:\s*"([0-9a-f]{32})")re");
    if (!std::regex_search(answer, t, token)) {
      std::fprintf(stderr, "the launch code was not traded for a token: %s\n", answer.c_str());
      return false;
    }
    token_ = t[1];
    return true;
  }

  ~Window() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The program's processor time so far (user and system), in ms.
  double CpuMs() const {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // Fields after the command's closing parenthesis; utime and stime are
    // the 12th and 13th of them.
    const char* p = std::strrchr(buf, ')');
    if (!p || n == 0) return 0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // One call; its answer's body (empty when the connection failed) and
  // the milliseconds it took.
  std::string Call(const std::string& method, const std::string& argsJson, double* ms) const {
    return Post("/api/call", R"({"method":")" + method + R"(","args":)" + argsJson + "}", ms);
  }

  // One request to the page's address, with the page's headers (and the
  // token once it is known); the answer's body, and the milliseconds from
  // the request sent to the answer read when ms is given.
  std::string Post(const std::string& path, const std::string& body, double* ms) const {
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                      "\r\nSec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\n";
    if (!token_.empty()) req += "X-Brisel-Token: " + token_ + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (ms) *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const size_t start = answer.find("\r\n\r\n");
    return start == std::string::npos ? "" : answer.substr(start + 4);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string token_;
};

// The median and the 99th percentile of times, in the order given back.
struct Spread {
  double median = 0, p99 = 0, worst = 0;
};
inline Spread SpreadOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t p = std::min(v.size() - 1, (v.size() * 99 + 99) / 100 - 1);
  return {v[v.size() / 2], v[p], v.back()};
}

// The build folder of the running benchmark, found at its first call
// (call it early: a rebuild while the benchmark runs removes the file
// /proc/self/exe names).
inline std::string BuildDir() {
  static const std::string dir = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
  return dir;
}
// The interface program the benchmark starts: the one beside it
// (build/cmd/brisel), or another given with --interface PATH, so that two
// builds can be measured in pairs on the same data.
inline std::string& InterfaceOverride() {
  static std::string path;
  return path;
}
inline std::string InterfaceProgram() {
  return InterfaceOverride().empty() ? BuildDir() + "/cmd/brisel/brisel" : InterfaceOverride();
}

// One figure measured on one database: the spread of its times and, when
// known (not negative), the program's processor time a call.
struct Figure {
  std::string what;
  Spread s;
  double cpu = -1;
};

inline std::string Cell(const Figure& f) {
  std::string out = f.s.p99 == f.s.median && f.s.worst == f.s.median
                        ? fmt::format("{:.1f} ms", f.s.median)
                        : fmt::format("{:.1f} / {:.1f} ms", f.s.median, f.s.p99);
  if (f.cpu >= 0) out += fmt::format(" ({:.1f} ms)", f.cpu);
  return out;
}

// Measures every database of the run (StatsFilesOf: the seven side by
// side, or the one of --rows N and --shape S) with measure(file, calls),
// which gives its figures in the same order for each, and prints one row
// a figure, one column a database. Calls from --calls N, else the default
// given; the interface program from --interface PATH. The exit code.
template <typename Measure>
int SideBySide(int argc, char** argv, int calls, Traffic shape, Measure measure) {
  (void)BuildDir();
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--interface") == 0) InterfaceOverride() = argv[i + 1];
  }
  std::vector<StatsFile> files = StatsFilesOf(argc, argv, shape);
  std::vector<std::vector<Figure>> columns;
  for (const StatsFile& f : files) {
    std::vector<Figure> figures;
    if (!measure(f, calls, &figures)) return 1;
    columns.push_back(std::move(figures));
  }
  std::string head = "| figure, median / p99 (program's processor time a call) |", rule = "|---|";
  for (const StatsFile& f : files) head += " " + f.label + " |", rule += "---|";
  std::printf("%s\n%s\n", head.c_str(), rule.c_str());
  for (size_t row = 0; row < columns.front().size(); row++) {
    std::string line = "| " + columns.front()[row].what + " |";
    for (const auto& column : columns) line += " " + (row < column.size() ? Cell(column[row]) : "") + " |";
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace brisel::bench
