// The elevated runs of the engine: the settings import, the restart and
// the terminal, with the shell's "runas", the private hand-off files and
// the window return.
#include "internal/uiapi/elevated.h"

#include <openssl/rand.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/sha256.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/platform/desktop.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/sessions.h"
#include "internal/platform/shell.h"
#include "internal/platform/winerror.h"
#include "internal/uiapi/api.h"
#include "internal/winsvc/control.h"

namespace brisel::uiapi {
namespace {

constexpr char kEngineFile[] = "brisel-svc.exe";

std::atomic<int> windowReturns{0};

// How much randomness a request's nonce carries.
constexpr size_t kNonceBytes = 32;

// n bytes of the cryptographic random source as lower-case hex.
Result<std::string> randomHex(size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1) {
    return Fail(Error("the random source failed"));
  }
  return HexEncode(b);
}

// The elevated run's outcome as the API's errors: 0 done, 3 and 4 the
// password's, anything else `other`.
Status exitStatus(uint32_t code, const std::function<Error(uint32_t)>& other) {
  switch (code) {
    case 0: return Ok();
    case 3: return Fail(Error(guard::ErrIncorrectPassword));
    case 4: return Fail(Error(partner::ErrNoPassword));
    default: return Fail(other(code));
  }
}

// Removes a hand-off file; a failure is worth a warning only after a run
// that succeeded (after a failure the caller has an error to show).
void removeHandOff(const std::string& path, bool succeeded, std::string_view what) {
  std::error_code ec;
  if (std::filesystem::remove(path, ec) || !ec || !succeeded) return;
  log::Warn(fmt::format("could not remove the {}", what), {{"path", path}, {"err", ec.message()}});
}

}  // namespace

std::string parameters(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += winsvc::EscapeArg(a);
  }
  return out;
}

uint64_t ownerWindow() {
  const uint64_t w = platform::ForegroundWindow();
  return w != 0 && platform::WindowProcess(w) == platform::CurrentProcessId() ? w : 0;
}

void toFront(uint64_t w) {
  const uint64_t front = platform::ForegroundWindow();
  const uint32_t me = platform::CurrentThreadId();
  const uint32_t theirs = front ? platform::WindowThread(front) : 0;
  const bool attached = theirs != 0 && theirs != me && platform::AttachThreadInput(theirs, me, true);
  platform::BringWindowToTop(w);
  platform::SetForegroundWindow(w);
  if (attached) platform::AttachThreadInput(theirs, me, false);
}

int windowReturnsRunning() { return windowReturns.load(); }

void bringBack(const Context& ctx, uint64_t w) {
  if (w == 0 || !platform::IsWindow(w) || !platform::IsWindowVisible(w)) return;
  for (int i = 0; i < 2; i++) {
    if (platform::ForegroundWindow() != w) toFront(w);
    (void)ctx.Wait(kBringBackPause);
  }
  if (platform::ForegroundWindow() != w) platform::FlashWindowEx(w, platform::kFlashUntilForeground);
}

WindowReturns::~WindowReturns() {
  life_.Cancel();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.thread.join();
}

void WindowReturns::Start(uint64_t w) {
  std::lock_guard lock(mu_);
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  windowReturns.fetch_add(1);
  tasks_.push_back(Task{std::thread([w, ctx = life_, done] {
                          bringBack(ctx, w);
                          windowReturns.fetch_sub(1);
                          done->store(true);
                        }),
                        done});
}

Result<uint32_t> runAsWait(WindowReturns& returns, const std::string& program, const std::vector<std::string>& args,
                           Duration limit) {
  const uint64_t owner = ownerWindow();
  // However the run ends, the window comes back once the prompt is gone.
  struct Return {
    WindowReturns& returns;
    uint64_t w;
    ~Return() { returns.Start(w); }
  } back{returns, owner};
  platform::ShellRun run{.verb = "runas", .file = program, .parameters = parameters(args),
                         .directory = DirName(program), .owner = owner, .show = platform::kShowHidden};
  auto child = platform::ShellExecuteEx(run);
  if (!child) {
    if (platform::IsWinError(child.error(), platform::kErrorCancelled)) return Fail(Error(ErrPromptDeclined));
    return Fail(needsAdmin(child.error()));
  }
  if (child->Pid() == 0) return Fail(Error("the elevated process gave no handle to wait on"));
  auto ended = child->Wait(limit);
  if (!ended) return Fail(Wrapf(ended.error(), "waiting for the elevated process"));
  if (!*ended) return Fail(Errorf("the elevated process was still running after {}", limit.String()));
  auto code = child->ExitCode();
  if (!code) return Fail(Wrapf(code.error(), "reading the elevated process exit code"));
  return *code;
}

Status writePrivateFile(const std::string& path, std::string_view bytes) {
  auto sd = platform::ParseSddl(kPrivateFileSddl);
  if (!sd) return Fail(Wrapf(sd.error(), "building the request file's permissions"));
  auto f = platform::CreateFileExclusive(path, *sd);
  if (!f) return Fail(Wrapf(f.error(), "creating the request file"));
  Status wrote = f->Write(std::span<const char>(bytes.data(), bytes.size()));
  Status closed = f->Close();
  if (wrote && closed) return Ok();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return Fail(Wrapf(wrote ? closed.error() : wrote.error(), "writing the request file"));
}

Result<std::string> writePrivateRequest(std::string_view bytes) {
  auto random = randomHex(12);
  if (!random) return Fail(Wrapf(random.error(), "naming the request file"));
  auto temp = platform::KnownFolderPath(platform::KnownFolder::kTemp);
  if (!temp) return Fail(Wrapf(temp.error(), "naming the request file"));
  std::string name = std::string(kRequestPrefix) + *random + std::string(kRequestSuffix);
  std::string path = JoinPath(*temp, name);
  if (Status st = writePrivateFile(path, bytes); !st) return Fail(st.error());
  return path;
}

Result<std::string> API::enginePath() const {
  std::string path = enginePath_;
  if (path.empty()) {
    auto self = platform::OwnExecutable();
    if (!self) return Fail(Wrapf(self.error(), "locating this executable"));
    path = JoinPath(DirName(*self), kEngineFile);
  }
  if (auto info = platform::StatFile(path); !info) {
    return Fail(Wrapf(info.error(), "cannot find {} beside the interface at {}", kEngineFile, Quote(path)));
  }
  return path;
}

Status API::SaveElevated(const config::Config& c, std::string_view password,
                         const std::optional<config::Config>& base) const {
  return saveElevated(password, "", c, base);
}

Status API::saveElevated(std::string_view password, std::string_view partner_key, const config::Config& c,
                         const std::optional<config::Config>& base) const {
  if (Status st = c.Validate(); !st) return st;
  auto engine = enginePath();
  if (!engine) return Fail(engine.error());
  auto nonce = randomHex(kNonceBytes);
  if (!nonce) return Fail(Wrapf(nonce.error(), "making the request's nonce"));
  config::ImportRequest req{std::string(password), c, std::string(partner_key), base, *nonce};
  auto text = req.Encode();
  if (!text) return Fail(text.error());
  auto file = writePrivateRequest(*text);
  if (!file) return Fail(file.error());
  // The digest on the command line, which the person's consent starts and no
  // other process of the account can change, lets the engine refuse a file
  // that was replaced after it was written.
  auto code = runAsWait(*windowReturns_, *engine,
                        {"-config", settingsPath_, "-import-settings", *file, "-import-sha256", Sha256Hex(*text)},
                        elevatedLimit_);
  Status st = code ? exitStatus(*code, [](uint32_t n) { return Errorf("the elevated save failed (exit code {})", n); })
                   : Status(Fail(code.error()));
  removeHandOff(*file, st.has_value(), "settings request file");
  return st;
}

Status API::RestartEngine(std::string_view password) const {
  auto engine = enginePath();
  if (!engine) return Fail(engine.error());
  // The password goes over in a file, an empty one too: the elevated run
  // has no console anyone could answer a prompt at, and with a file in hand
  // the engine answers that the password is needed instead of asking.
  auto file = writePrivateRequest(password);
  if (!file) return Fail(file.error());
  std::vector<std::string> args{"-service", "restart", "-with-password-file", *file};
  auto code = runAsWait(*windowReturns_, *engine, args, elevatedLimit_);
  Status st = code ? exitStatus(*code,
                                [](uint32_t n) {
                                  return Errorf(
                                      "the engine could not be restarted (exit code {}); check its state on the "
                                      "dashboard, and if it is stopped start it with \"brisel-svc -service start\" "
                                      "from an administrator prompt",
                                      n);
                                })
                   : Status(Fail(code.error()));
  // The engine deletes the file as it reads it; this is for a run that
  // never got that far.
  removeHandOff(*file, st.has_value(), "restart password file");
  return st;
}

CommandLine API::GetCommandLine() const {
  auto engine = enginePath();
  std::string exe = engine ? *engine : std::string(R"(C:\Program Files\Brisel\brisel-svc.exe)");
  std::string folder = engine ? DirName(exe) : std::string(R"(C:\Program Files\Brisel)");
  return CommandLine{folder, exe, commands::kRule, commands::Everyday()};
}

Status API::OpenTerminal() const {
  const std::string folder = GetCommandLine().Folder;
  std::string quoted;
  for (char ch : folder) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
  const std::string command = fmt::format("Set-Location -LiteralPath '{}'; & .\\{} -commands", quoted, kEngineFile);
  std::string escaped;
  for (char ch : command) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
  platform::ShellRun run{.verb = "runas", .file = "powershell.exe",
                         .parameters = "-NoExit -NoLogo -Command \"" + escaped + "\"", .directory = folder,
                         .owner = ownerWindow(), .show = platform::kShowNormal};
  Status st = platform::ShellExecute(run);
  if (!st && platform::IsWinError(st.error(), platform::kErrorCancelled)) return Ok();
  return st;
}

}  // namespace brisel::uiapi
