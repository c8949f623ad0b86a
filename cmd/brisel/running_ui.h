// The built interface running as a child of a test, with its output in
// files: the window's address it prints (with a one-time launch code, which
// Started trades for the run's token as the page does), and the page's
// methods called as the page calls them; and a stand-in chromium that
// answers the program on its DevTools pipes.
// Thread safety: confined to the test's thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/eventually.h"

namespace brisel::ui {

class RunningUI {
 public:
  // argv[0] is the program (found on PATH when it has no slash); env adds to the test's own environment.
  RunningUI(std::vector<std::string> argv, const std::string& root, const std::string& out,
            const std::vector<std::string>& env = {})
      : out_(out) {
    std::vector<std::string> all = svc::testing::EnvWith(root);
    for (const std::string& e : env) {  // a variable given replaces the test's own
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(all, [&](const std::string& a) { return a.starts_with(name); });
    }
    all.insert(all.end(), env.begin(), env.end());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // SIGINT and SIGQUIT as a terminal's job has them, even when the test
    // runner was started with them ignored (as a shell's background job is):
    // a script started with SIGINT ignored cannot trap it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t terminal;
    sigemptyset(&terminal);
    sigaddset(&terminal, SIGINT);
    sigaddset(&terminal, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &terminal);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    auto args = svc::testing::CStrings(argv);
    auto envp = svc::testing::CStrings(all);
    if (posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~RunningUI() { (void)Stop(); }
  RunningUI(const RunningUI&) = delete;
  RunningUI& operator=(const RunningUI&) = delete;

  // Waits for the window's address and trades its launch code for the
  // token; false when either never came.
  bool Started() {
    const bool printed = testsupport::Eventually([&] {
      auto text = ReadFile(out_);
      const size_t at = text ? text->find("Brisel's window: ") : std::string::npos;
      if (at == std::string::npos || text->find('\n', at) == std::string::npos) return false;
      launch_ = text->substr(at + 17, text->find('\n', at) - at - 17);
      launch_ = launch_.substr(0, launch_.find(' '));  // a note may follow the address
      return true;
    });
    if (!printed) return false;
    if (launch_.find("/#token=") != std::string::npos) {  // an interface that printed its token itself
      url_ = launch_;
      return true;
    }
    if (launch_.find("/#launch=") == std::string::npos) return false;
    const std::string origin = launch_.substr(0, launch_.find("/#launch="));
    auto answer = ParseJSON(Trade(origin, launch_.substr(launch_.find("#launch=") + 8)));
    if (!answer || !answer->is_object() || !(*answer)["token"].is_string()) return false;
    url_ = origin + "/#token=" + (*answer)["token"].get<std::string>();
    return true;
  }
  // Trades a launch code as the page does; the answer's body.
  static std::string Trade(const std::string& origin, const std::string& code) {
    return dnstest::RunCommand({"curl", "-s", "--max-time", "60", "--noproxy", "*", "-H", "Origin: " + origin, "-H",
                                "Content-Type: application/json", "--data-binary",
                                CompactJSON(Json{{"code", code}}), origin + "/api/launch"});
  }
  // The address as printed, with its launch code.
  const std::string& LaunchURL() const { return launch_; }
  // The page's address with its token, and the origin without.
  const std::string& URL() const { return url_; }
  std::string Origin() const { return url_.substr(0, url_.find("/#token=")); }

  // A bound method's result; a failed call is a test failure and an empty
  // object.
  Json Call(const std::string& method, Json args = Json::array()) {
    const Json r = Answer(method, std::move(args));
    if (!r.contains("result")) {
      ADD_FAILURE() << method << ": " << r;
      return Json::object();
    }
    return r["result"];
  }
  // The whole answer to a call, {"result": ...} or {"error": ...}; an empty
  // object when it is neither.
  Json Answer(const std::string& method, Json args) {
    const std::string token = url_.substr(url_.find("#token=") + 7);
    const Json body{{"method", method}, {"args", std::move(args)}};
    const std::string got = dnstest::RunCommand(
        {"curl", "-s", "--max-time", "60", "--noproxy", "*", "-H", "Origin: " + Origin(), "-H",
         "X-Brisel-Token: " + token, "-H", "Content-Type: application/json", "--data-binary", CompactJSON(body),
         Origin() + "/api/call"});
    auto r = ParseJSON(got);
    return r && r->is_object() ? *r : Json::object();
  }
  // Asks the program to quit and waits; its exit code (-1 when it did not
  // exit by itself or was never started). One that does not end within a
  // minute is killed, so a test that failed still ends.
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    std::optional<int> status = WaitFor(60);
    if (!status) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  // Waits for the child to end by itself; its wait status (-1 when none ran).
  int Wait() {
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }
  // Waits about `seconds` for the child to end by itself: its wait status,
  // or nothing when it still runs (it is left running, for the caller to
  // say what it was doing).
  std::optional<int> WaitFor(int seconds) {
    int status = -1;
    const bool ended =
        testsupport::Eventually([&] { return pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) return std::nullopt;
    pid_ = -1;
    return status;
  }
  std::string Err() const { return ReadFile(out_ + ".err").value_or(""); }
  pid_t Pid() const { return pid_; }

 private:
  std::string out_, url_, launch_;
  pid_t pid_ = -1;
};

// A stand-in chromium (a Python script) that writes its command line,
// one argument a line, to `record`.args, answers the program's DevTools
// questions on its pipes as a browser with one page would, and writes the
// address it is sent to into `record`.url; it ends when asked to close or
// when the pipe closes.
inline std::string PipeChromium(const std::string& record) {
  return "#!/usr/bin/env python3\n"
         "import json, os, sys\n"
         "open('" + record + ".args', 'w').write(''.join(a + '\\n' for a in sys.argv[1:]))\n"
         "buf = b''\n"
         "while True:\n"
         "    got = os.read(3, 65536)\n"
         "    if not got:\n"
         "        break\n"
         "    buf += got\n"
         "    while b'\\0' in buf:\n"
         "        msg, buf = buf.split(b'\\0', 1)\n"
         "        ask = json.loads(msg)\n"
         "        result = {}\n"
         "        if ask['method'] == 'Target.getTargets':\n"
         "            result = {'targetInfos': [{'targetId': 'T', 'type': 'page'}]}\n"
         "        elif ask['method'] == 'Target.attachToTarget':\n"
         "            result = {'sessionId': 'S'}\n"
         "        elif ask['method'] == 'Page.navigate':\n"
         "            with open('" + record + ".url.new', 'w') as f:\n"
         "                f.write(ask['params']['url'])\n"
         "            os.rename('" + record + ".url.new', '" + record + ".url')\n"
         "        answer = {'id': ask['id'], 'result': result}\n"
         "        if 'sessionId' in ask:\n"
         "            answer['sessionId'] = ask['sessionId']\n"
         "        os.write(4, json.dumps(answer).encode() + b'\\0')\n"
         "        if ask['method'] == 'Browser.close':\n"
         "            sys.exit(0)\n";
}

}  // namespace brisel::ui
