// The simulated tasklist: this machine's real processes from /proc, with
// the filters "PID eq N" and "IMAGENAME eq NAME" and the formats TABLE and
// CSV that Windows' tasklist offers. The image name is the real program's
// file name (the running image, else the kernel's name for the process).
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <optional>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/processes.h"
#include "internal/platform/sim_programs.h"

namespace brisel::platform::sim {
namespace {

struct Task {
  int pid = 0;
  std::string image;
  long mem_kb = 0;
  int session = 0;
};

std::optional<Task> ReadTask(int pid, const std::string& image) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  Task t;
  t.pid = pid;
  std::string line;
  unsigned uid = 0;
  while (std::getline(status, line)) {
    // "VmRSS:  1234 kB" and "Uid:  <real> <effective> ...".
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 2) continue;
    if (f[0] == "VmRSS:") t.mem_kb = ParseInt<long>(f[1], 0).value_or(0);
    if (f[0] == "Uid:") uid = ParseInt<unsigned>(f[1]).value_or(0);
  }
  t.image = image;
  if (t.image.empty()) return std::nullopt;
  t.session = uid == 0 ? 0 : 1;  // services run in session 0, people in 1
  return t;
}

std::vector<Task> Tasks() {
  std::vector<Task> out;
  auto snapshot = ProcessSnapshot();
  if (!snapshot) return out;
  for (const ProcessEntry& e : *snapshot) {
    if (e.pid == 0 || e.pid == 4) continue;  // the idle process and System are not real here
    if (auto t = ReadTask(static_cast<int>(e.pid), e.exe_file)) out.push_back(*t);
  }
  return out;
}

// "12,345 K" as tasklist prints memory.
std::string Mem(long kb) {
  std::string digits = std::to_string(kb);
  std::string out;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + " K";
}

std::string Session(const Task& t) { return t.session == 0 ? "Services" : "Console"; }

struct Filter {
  std::string field;  // "pid" or "imagename"
  std::string value;
  bool Match(const Task& t) const {
    if (field == "pid") return std::to_string(t.pid) == value;
    return EqualFold(t.image, value);
  }
};

std::optional<Filter> ParseFilter(const std::string& text) {
  std::vector<std::string> f = Fields(text);
  if (f.size() != 3 || ToLower(f[1]) != "eq") return std::nullopt;
  std::string field = ToLower(f[0]);
  if (field != "pid" && field != "imagename") return std::nullopt;
  return Filter{field, f[2]};
}

std::string RightAlign(const std::string& s, size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}
std::string LeftAlign(const std::string& s, size_t w) {
  return s.size() >= w ? s.substr(0, w) : s + std::string(w - s.size(), ' ');
}

}  // namespace

int Tasklist(const std::vector<std::string>& args, std::string* out) {
  std::vector<Filter> filters;
  std::string format = "table";
  bool header = true;
  for (size_t i = 0; i < args.size(); i++) {
    std::string a = ToLower(args[i]);
    if (a == "/fi" && i + 1 < args.size()) {
      auto f = ParseFilter(args[++i]);
      if (!f) {
        *out += "ERROR: The search filter cannot be recognized.\r\n";
        return 1;
      }
      filters.push_back(*f);
    } else if (a == "/fo" && i + 1 < args.size()) {
      format = ToLower(args[++i]);
      if (format != "table" && format != "csv") {
        *out += "ERROR: Invalid value for '/FO' option.\r\n";
        return 1;
      }
    } else if (a == "/nh") {
      header = false;
    } else {
      *out += "ERROR: Invalid argument/option - '" + args[i] + "'.\r\nType \"TASKLIST /?\" for usage.\r\n";
      return 1;
    }
  }
  std::vector<Task> tasks;
  for (const Task& t : Tasks()) {
    bool ok = true;
    for (const Filter& f : filters) ok = ok && f.Match(t);
    if (ok) tasks.push_back(t);
  }
  if (tasks.empty()) {
    *out += "INFO: No tasks are running which match the specified criteria.\r\n";
    return 0;
  }
  if (format == "csv") {
    if (header) *out += "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n";
    for (const Task& t : tasks) {
      *out += "\"" + t.image + "\",\"" + std::to_string(t.pid) + "\",\"" + Session(t) + "\",\"" +
              std::to_string(t.session) + "\",\"" + Mem(t.mem_kb) + "\"\r\n";
    }
    return 0;
  }
  if (header) {
    *out += "\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
            "========================= ======== ================ =========== ============\r\n";
  }
  for (const Task& t : tasks) {
    *out += LeftAlign(t.image, 25) + " " + RightAlign(std::to_string(t.pid), 8) + " " +
            LeftAlign(Session(t), 16) + " " + RightAlign(std::to_string(t.session), 11) + " " +
            RightAlign(Mem(t.mem_kb), 12) + "\r\n";
  }
  return 0;
}

}  // namespace brisel::platform::sim
