#include "cmd/brisel/run.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cmd/brisel/app.h"
#include "cmd/brisel/app_windows.h"
#include "cmd/brisel/explain.h"
#include "cmd/brisel/flags.h"
#include "cmd/brisel/instance.h"
#include "cmd/brisel/notifier.h"
#include "cmd/brisel/updates.h"
#include "cmd/brisel/theme.h"
#include "cmd/brisel/tray.h"
#include "cmd/brisel/uilog.h"
#include "cmd/brisel/window.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/layout/layout.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/tray_icon.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/stats.h"
#include "internal/uishell/shell.h"
#include "internal/usage/store.h"

namespace brisel::ui {

// The front-end's files, fonts and focus sounds, laid into the program at
// build time.
std::string_view frontendFile(std::string_view name);
std::string_view fontFile(std::string_view name);
std::string_view soundFile(std::string_view name);

namespace {

// Blocks SIGINT and SIGTERM in every thread and waits for one of them.
sigset_t quitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::string workingDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// The window's opening size: fitted to the screen, else the standard one.
std::pair<int, int> openingSize() {
  auto screens = platform::Screens();
  if (!screens || screens->empty()) {
    log::Debug("could not measure the screen; keeping the window's opening size",
               {{"err", screens ? std::string("no screen") : screens.error().Message()}});
    return {kOpenWidth, kOpenHeight};
  }
  auto size = FitWindow(*screens);
  if (!size) return {kOpenWidth, kOpenHeight};
  log::Debug("window fitted to the screen", {{"width", size->first}, {"height", size->second}});
  return *size;
}

// The window's addresses as they are made. Each holds a one-time launch
// code (never the token): it goes to the terminal that started the program
// (never the log), and the last one is kept for a second start to print.
class Addresses {
 public:
  explicit Addresses(uishell::Shell& sh) : sh_(sh) {}
  // A new address, printed.
  std::string Make() {
    std::lock_guard lock(mu_);
    last_ = sh_.PageURL();
    std::printf("Brisel's window: %s\n", last_.c_str());
    std::fflush(stdout);
    return last_;
  }
  std::string Last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  uishell::Shell& sh_;
  mutable std::mutex mu_;
  std::string last_;
};

// What a second start prints: where the window is. With a page showing it,
// that page was brought forward and a new address is given as well, for a
// window the person cannot find; else the address the window was opened at.
std::string secondStartAnswer(bool wasShowing, const std::string& origin, const std::string& address) {
  if (!wasShowing) return fmt::format("Brisel's window: {}\n", address);
  return fmt::format(
      "Brisel's window is open already, at {}, and was brought forward. If you cannot find it, open this address "
      "(it works once):\nBrisel's window: {}\n",
      origin, address);
}

}  // namespace

std::string NoEngineNote(std::string_view root) {
  return fmt::format(
      "Brisel opened the simulated machine at {}, and no engine is installed there, so it shows nothing "
      "enforced. For the machine ./scripts/run set up, start brisel with the BRISEL_SIM_ROOT the run printed.",
      root);
}

namespace {

int runWindow(const UiOptions& o, const std::vector<std::string>& args) {
  OpenLog(o.verbose);
  const sigset_t quit = quitSignals();
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);  // before any thread starts, so all inherit it
  // A window that closes while it is being asked something is an answer
  // that does not come, not the program's end.
  signal(SIGPIPE, SIG_IGN);
  // Ready by the time the shell makes its token, having run beside the
  // steps before it.
  std::jthread readyRandom(uishell::PrepareRandom);

  auto claim = ClaimInstance(HandOff{args, workingDir()});
  if (!claim) {
    log::Error("the interface failed to start", {{"err", claim.error()}});
    return 1;
  }
  if (claim->handedOff) {
    std::fputs(claim->answer.c_str(), stdout);
    return 0;
  }

  uiapi::Options ao;
  ao.SettingsPath = o.config;
  ao.DatabasePath = o.db;
  auto api = uiapi::API::New(ao);
  if (!api) {
    log::Error("cannot locate the engine's files", {{"err", api.error()}});
    return 1;
  }
  // A machine with no engine is most often one opened without the run's
  // BRISEL_SIM_ROOT: the terminal says which machine this is.
  if (!uiapi::API::GetService().Installed) {
    std::fprintf(stderr, "%s\n", NoEngineNote(platform::SimRoot()).c_str());
    std::fflush(stderr);
  }
  // The statistics are opened and read once while the window starts, so
  // that the first screen finds them ready; joined before the program ends.
  std::jthread readAhead([&api] { uiapi::ReadStatisticsAhead(*api); });
  App app(o.view, &*api);
  uiapi::Updater updater(UpdaterOptionsFor(*api));
  app.SetUpdater(&updater);
  if (!o.usageDB.empty()) app.SetUsagePath(o.usageDB);
  else if (auto p = usage::DefaultPath()) app.SetUsagePath(*p);
  uishell::Options so;
  auto methods = app.Methods();
  if (!methods) {
    log::Error("the window's methods cannot be bound", {{"err", methods.error()}});
    return 1;
  }
  so.methods = std::move(*methods);
  // The page may call as soon as the shell listens, before the tracker
  // below has started: its usage calls wait for it.
  app.ExpectTracker();
  so.files = [](std::string_view name) {
    std::string_view f = frontendFile(name);
    if (f.empty()) f = fontFile(name);
    return f.empty() ? soundFile(name) : f;
  };
  Window* window = nullptr;
  so.window = [&window](std::string_view op) {
    if (window) window->Op(op);
  };
  so.windowState = [&window] { return window ? window->PageState() : Json::object(); };
  auto shell = uishell::Shell::Start(std::move(so));
  if (!shell) {
    log::Error("the interface failed to start", {{"err", shell.error()}});
    return 1;
  }
  uishell::Shell& sh = **shell;
  auto dir = UserDataDir();
  const std::string word = dir ? ReadTheme(layout::PathIn(*dir, layout::File::kTheme)) : "system";
  const std::string profile = dir ? JoinPath(*dir, "webview") : "";
  AppWindows appWindows;
  Addresses addresses(sh);
  Window win(LookOf(word, AppsUseLightTheme()), !o.background,
             Window::Hooks{[&sh] { return sh.Listeners() > 0; },
                           [&sh](std::string_view op) { sh.Emit("window", Json{{"op", std::string(op)}}); },
                           [&sh, &shown = window, &appWindows, &addresses, profile] {
                             // One address for the terminal, and one for the
                             // window, handed to chromium through its
                             // DevTools pipes, never on its command line.
                             addresses.Make();
                             const auto st = shown->State();
                             appWindows.Open(sh.PageURL(), profile, st.width, st.height);
                           },
                           [&appWindows](std::string_view op) {
                             if (op == "minimise") appWindows.Minimise();
                             else if (op == "restore") appWindows.Restore();
                             else if (op == "close") appWindows.CloseWindows();
                           }},
             openingSize());
  window = &win;
  app.Attach(&win);
  claim->first->Listen([&win, &sh, &addresses](const HandOff& off) -> std::string {
    for (const auto& a : off.args)
      if (a == "-background") return "";
    const bool showing = sh.Listeners() > 0;
    win.Show();
    // The spare address of a window already showing is the second start's
    // alone: the first's terminal lists the addresses windows opened at.
    return secondStartAnswer(showing, sh.Origin(), showing ? sh.PageURL() : addresses.Last());
  });
  // The address goes out as soon as the shell listens and the window is
  // recorded, so the page loads while the rest of the start runs beside it.
  if (!o.background) win.Present();
  app.startTracker();
  Notifier notices(app, *api, win, &updater);
  notices.Start();
  // The shell stops before the notifier ends, so no save reaches it later.
  app.AfterSave([&notices] { notices.Reconfigure(); });
  Tray tray(Tray::ActionsOf(app), Tray::Hooks{[&win] { win.Show(); },
                                       [&sh](const std::string& e, const Json& d) { sh.Emit(e, d); },
                                       [&app](const std::string& text) { app.SetNotice(text); },
                                       [] { kill(getpid(), SIGTERM); },
                                       [](const platform::TrayIcon& icon) {
                                         if (Status st = platform::ShowTrayIcon(icon); !st)
                                           log::Debug("the tray icon could not be shown", {{"err", st.error()}});
                                       }});
  // The tray's refresh loop, its menu's choices and the one clean-up of
  // old update downloads end with this context when the program quits.
  const Context tasksCtx = Context::WithCancel(Context::Background());
  std::thread trayTask([&tray, tasksCtx] { tray.Run(tasksCtx); });
  std::thread trayMenu([&tray, tasksCtx] { tray.Serve(tasksCtx); });
  std::thread cleanTask = CleanDownloadsLater(tasksCtx, updater);
  // Said last, so whoever waits for this line finds the window fitted and
  // every task running: a block the engine records from now on is one the
  // blocked-site watcher announces.
  log::Info("ui started", {{"settings", api->SettingsPath()}, {"database", api->DatabasePath()}, {"address", sh.Origin()}});

  int sig = 0;
  sigwait(&quit, &sig);
  log::Info("the interface is quitting");
  claim->first->Close();
  tasksCtx.Cancel();
  trayTask.join();
  trayMenu.join();
  if (Status st = platform::RemoveTrayIcon(); !st) log::Debug("the tray icon could not be removed", {{"err", st.error()}});
  cleanTask.join();
  notices.Stop();
  sh.Stop();
  // The app window goes with the program that serves its page.
  appWindows.Close();
  app.stopTracker();  // its last write, before the program ends
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  const UiParse p = ParseFlags(args);
  if (p.kind == UiParse::kHelp) {
    std::fputs(FlagUsage().c_str(), stderr);
    return 0;
  }
  if (p.kind == UiParse::kError) {
    std::fprintf(stderr, "%s\n%s", p.complaint.c_str(), FlagUsage().c_str());
    return 2;
  }
  if (p.opts.blockedLaunch) {
    ExplainBlockedLaunch(p.opts.rest);
    return 0;
  }
  return runWindow(p.opts, args);
}

}  // namespace brisel::ui
