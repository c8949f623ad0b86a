// links: brisel_uishell brisel_platform
// The interface program as a person starts it: the built brisel on a fresh
// simulated machine, from the start to the page's address (the shell is
// listening by then), then each bound method's round trip through the
// loopback shell on one kept-alive connection, as the page makes it.
//   ./build/bench/ui_bench [calls per method]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Started {
  pid_t pid = -1;
  std::string url;
  double ms = 0;
};

// Starts brisel with its output in a file and waits for the address line.
Started start(const std::string& program, const std::string& root, const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++)
    if (std::string(*e).rfind("BRISEL_SIM_ROOT=", 0) != 0) env.emplace_back(*e);
  env.push_back("BRISEL_SIM_ROOT=" + root);
  std::vector<char*> envp, argv = {const_cast<char*>(program.c_str()), nullptr};
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Started s;
  const auto t0 = Clock::now();
  if (posix_spawn(&s.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) return s;
  for (int i = 0; i < 200000; i++) {
    const std::string text = readAll(out);
    const size_t at = text.find("Brisel's window: ");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      s.ms = ms(Clock::now() - t0);
      s.url = text.substr(at + 17, text.find('\n', at) - at - 17);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return s;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string program =
      (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "cmd/brisel/brisel").string();
  char tmpl[] = "/tmp/brisel-ui-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);

  std::vector<double> starts;
  Started s;
  for (int i = 0; i < 5; i++) {
    s = start(program, root, root + "/out.txt");
    if (s.url.empty()) {
      std::fprintf(stderr, "brisel did not start\n");
      return 1;
    }
    starts.push_back(s.ms);
    if (i < 4) stop(s.pid);
  }
  std::sort(starts.begin(), starts.end());
  std::printf("start to listening (5 starts): median %.1f ms, slowest %.1f ms\n", starts[2], starts[4]);

  const std::string origin = s.url.substr(0, s.url.find("/#token="));
  const std::string token = s.url.substr(s.url.find("#token=") + 7);
  const std::string port = origin.substr(origin.rfind(':') + 1);
  asio::io_context ioc;
  asio::ip::tcp::resolver res(ioc);
  beast::tcp_stream stream(ioc);
  stream.connect(res.resolve("127.0.0.1", port));
  std::printf("\n| method | median | p99 | max |\n|---|---|---|---|\n");
  const std::pair<const char*, const char*> methods[] = {
      {"Version", "[]"},       {"Theme", "[]"},   {"InitialView", "[]"}, {"TakeNotice", "[]"},
      {"RemoteTools", "[]"},   {"HasWebFilter", "[]"}, {"GetPaths", "[]"},  {"Catalog", "[]"},
      {"Service", "[]"},       {"CommandLine", "[]"},
      {"CheckChange", R"({"settings":{"filtering":{"block":["a.test"]}},"base":{"filtering":{"block":["a.test","b.test"]}}})"},
      {"SaveSettings", R"({"settings":{"filtering":{"block":["a.test"]}},"password":""})"},
      {"Dashboard", "[]"},       {"RecentQueries", R"({"count":200})"}, {"Limits", "[]"},   {"Apps", "[]"},
      {"Paths", "[]"},           {"Extensions", "[]"},       {"BrowserLock", "[]"}, {"RunningApps", "[]"},
      {"InstalledApps", "[]"},   {"CheckApp", R"({"rule":{"exe":"game.exe","methods":["launch"]},"confirmed":false})"},
      {"CheckPath", R"({"path":"C:\\Games"})"}, {"CheckExtension", R"({"rule":{"id":"ublock-origin"}})"},
      {"CheckBrowserException", R"({"name":"opera.exe"})"}, {"CheckRules", R"({"lines":["ads.example.com","title/x",""]})"},
  };
  for (const auto& [method, args] : methods) {
    std::vector<double> t;
    for (int i = 0; i < calls; i++) {
      http::request<http::string_body> req{http::verb::post, "/api/call", 11};
      req.set(http::field::host, "127.0.0.1:" + port);
      req.set("Origin", origin);
      req.set("X-Brisel-Token", token);
      req.set(http::field::content_type, "application/json");
      req.body() = std::string("{\"method\":\"") + method + "\",\"args\":" + args + "}";
      req.prepare_payload();
      const auto t0 = Clock::now();
      http::write(stream, req);
      beast::flat_buffer buf;
      http::response<http::string_body> ans;
      http::read(stream, buf, ans);
      t.push_back(ms(Clock::now() - t0) * 1000);
    }
    std::sort(t.begin(), t.end());
    std::printf("| %s | %.0f µs | %.0f µs | %.0f µs |\n", method, t[t.size() / 2], t[t.size() * 99 / 100], t.back());
  }
  stop(s.pid);
  std::filesystem::remove_all(root);
  return 0;
}
