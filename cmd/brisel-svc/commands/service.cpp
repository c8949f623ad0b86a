#include "cmd/brisel-svc/commands/service.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cmd/brisel-svc/commands/dnsstate.h"
#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/parts/system_dns.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/egress/egress.h"
#include "internal/base/file.h"
#include "internal/config/enforced.h"
#include "internal/partner/partner.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/predecessor.h"
#include "internal/winsvc/protect.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::svc {
namespace {

// The password is asked whenever the protection is on, and also when the
// descriptor cannot be read: a read error never skips the gate. Only a
// service that does not exist asks nothing (there is nothing to protect).
Status gateWhenLocked(const RunOpts& o) {
  auto locked = winsvc::IsStopLocked();
  if (locked && !*locked) return Ok();
  if (!locked && platform::IsWinError(locked.error(), platform::kErrorServiceDoesNotExist)) return Ok();
  return requireServicePassword(o);
}

// Saves the settings flags of the command line into the settings file,
// through the settings transaction as every command's edit. Until the
// engine has run as a service with the file (it keeps no last good copy
// yet), nothing in it is in force, so nothing is held back: the engine's
// start holds nothing without that copy either. Once it has, a flag that
// takes protection away waits as the pending change, as the engine would
// hold it at its next start.
Status persistSettingsFlags(const RunOpts& o) {
  std::vector<std::string> given = givenSettingsFlags(o.explicit_);
  if (given.empty()) return Ok();
  std::string path;
  auto wrap = [&](const Error& e) { return Wrapf(e, "saving {} to {}", JoinStrings(given, " "), path); };
  auto loaded = loadSettings(o.explicit_, o, &path);
  if (!loaded) return Fail(wrap(loaded.error()));
  config::Config old;
  if (Status st = config::Load(path, &old); !st && !Is(st.error(), config::ErrNoSettingsFile)) return Fail(wrap(st.error()));
  const bool never_run = !FileExists(LastGoodPath(path));
  const config::EditAnswer a = editChange(path, o, old, loaded->Cfg, never_run);
  if (!a.Result) return Fail(wrap(a.Result.error()));
  (void)reportChange(a, fmt::format("Saved {} to {}, where the window reads it.", JoinStrings(given, " "), path));
  return Ok();
}

Status install(const RunOpts& o) {
  // Under the settings lock, as every edit of the file is.
  if (Status st = withSettingsLock(o, [&] { return persistSettingsFlags(o); }); !st) return st;
  std::vector<std::string> args = serviceInstallArgs(o.args);
  if (Status st = winsvc::Install(args); !st) return st;
  writeOut(fmt::format("Installed service {} with args: [{}]\nStart it with: brisel-svc -service start\n",
                       Quote(winsvc::kServiceName), JoinStrings(args, " ")));
  return Ok();
}

// An engine that was killed leaves the adapters pointed at this machine
// and its record behind: the stop inside the removal could not hand DNS
// back, so the record is replayed here. Without a record there is nothing
// of ours to replay.
Status handBackDNS(const Context& ctx, const RunOpts& o) {
  std::string path = o.snapshotPath;
  if (path.empty()) {
    auto p = defaultSnapshotPath(o);
    if (!p) return Fail(p.error());
    path = *p;
  }
  // The service reports itself stopped before its process has ended; one
  // whose hand-back failed holds the record's mark until then, and
  // -restore-dns leaves the DNS of an engine that holds it alone.
  for (int waited = 0; waited < 100 && runningDNSHolder(path); waited++) {
    if (!ctx.Wait(Millisecond * 100)) break;
  }
  // Another engine that still holds it (one started from a console) keeps
  // this machine's DNS, its record and its lockdown, and hands them back at
  // its own end.
  if (auto holder = runningDNSHolder(path)) {
    return Fail(besideDNSHolder(*holder, "the removal leaves them to it"));
  }
  if (!FileExists(path)) return Ok();
  std::string out;
  Status st = runRestoreDNS(ctx, o, &out);
  writeOut(out);
  return st;
}

// Lifts the egress rules a killed engine left up; the rules of other
// programs stay.
void removeEgressRules(const Context& ctx) {
  int removed = 0;
  if (Status st = egress::Remove(ctx, &removed); !st) {
    writeOut(fmt::format("Warning: could not remove the DNS egress firewall rules: {}\nRemove them with: brisel-svc "
                         "-egress remove\n",
                         st.error().Message()));
    return;
  }
  if (removed > 0) writeOut(fmt::format("Removed {} DNS egress firewall rule(s).\n", removed));
}

Status uninstall(const Context& ctx, const RunOpts& o) {
  if (Status st = gateWhenLocked(o); !st) return st;
  if (Status st = winsvc::Uninstall(ctx); !st) return st;
  Status dns = handBackDNS(ctx, o);
  const std::string name = Quote(winsvc::kServiceName);
  if (!dns && Is(dns.error(), ErrAnotherEngineHoldsDNS)) return Fail(Wrapf(dns.error(), "removed service {}", name));
  removeEgressRules(ctx);
  if (!dns) {
    return Fail(Wrapf(dns.error(), "removed service {}, but this machine's DNS could not be handed back; run "
                                   "brisel-svc -restore-dns as administrator",
                      name));
  }
  writeOut(fmt::format("Removed service {} (it was stopped first, so DNS is restored).\n", name));
  return Ok();
}

Status status() {
  winsvc::ServiceStatus s;
  if (Status st = winsvc::QueryNamed(winsvc::kServiceName, &s); !st) return st;
  TableWriter t;
  t.Row(std::vector<std::string>{"service", s.Name});
  t.Row(std::vector<std::string>{"installed", s.Installed ? "true" : "false"});
  t.Row(std::vector<std::string>{"state", s.State});
  if (s.Installed) {
    t.Row(std::vector<std::string>{"start type", s.StartType});
    if (s.PID != 0) t.Row(std::vector<std::string>{"pid", std::to_string(s.PID)});
  }
  writeOut(t.String());
  return Ok();
}

}  // namespace

Status requireServicePassword(const RunOpts& o) {
  const Gate g = serviceGate(o);
  if (!g.Note.empty()) writeOut(g.Note + "\n");
  // The machine's key, whatever -config names: these commands guard the
  // machine's service.
  auto path = machineSettingsPath();
  if (!path) return Fail(path.error());
  // A password handed over in a file is the whole answer, an empty one
  // too: the window's elevated run has nobody at a prompt, and a password
  // that is needed is asked for in the window again (exit 4).
  if (o.password.empty() && !o.withPasswordFile.empty()) {
    const Time now = Time::Now();
    return partner::Unlock(partner::KeyPath(*path), "", now, config::Enforced(g.Cfg, now).Protection);
  }
  return requireKey(partner::KeyPath(*path), g.Cfg, o);
}

Status runService(const Context& ctx, const RunOpts& o) {
  const std::string& a = o.serviceAction;
  const std::string name = Quote(winsvc::kServiceName);
  if (a == "status") return status();
  if (a == "install") return install(o);
  if (a == "uninstall") return uninstall(ctx, o);
  if (a == "start") {
    if (Status st = winsvc::Start(); !st) return st;
    writeOut(fmt::format("Started service {}.\n", name));
    return Ok();
  }
  if (a == "stop") {
    // Stopping turns every protection off at once: the same gate as restart
    // whenever uninstall protection is on.
    if (Status st = gateWhenLocked(o); !st) return st;
    if (Status st = winsvc::Stop(ctx); !st) return st;
    writeOut(fmt::format("Stopped service {}; DNS restored.\n", name));
    return Ok();
  }
  if (a == "restart") {
    if (Status st = requireServicePassword(o); !st) return st;
    if (Status st = winsvc::Restart(ctx); !st) return st;
    writeOut(fmt::format("Restarted service {}; settings that need a restart are now in force.\n", name));
    return Ok();
  }
  return Fail(Errorf("unknown -service action {}: want install, uninstall, start, stop, restart or status", Quote(a)));
}

Status runPredecessor(const Context& ctx, const std::string& action) {
  auto found = winsvc::FindPredecessors();
  if (!found) return Fail(found.error());
  if (found->empty()) {
    writeOut("No predecessor installation found. Port 53 is not held by one.\n");
    return Ok();
  }
  for (const winsvc::PredecessorState& p : *found) {
    TableWriter t;
    t.Row(std::vector<std::string>{"  SERVICE", "STATE", "START", "BINARY"});
    for (const winsvc::ServiceStatus& s : p.Services) t.Row(std::vector<std::string>{"  " + s.Name, s.State, s.StartType, s.BinaryPath});
    writeOut(fmt::format("Found {}:\n", p.Pred.Name) + t.String());
  }
  if (action == "check") {
    writeOut("\nThis is a detection-only run; nothing was changed.\nTo hand over, run elevated: brisel-svc "
             "-predecessor replace\n\nThe services are stopped watchdog-first: a watchdog exists to\nrestart its "
             "peer, so stopping the peer first achieves nothing.\n");
    int blocking = 0;
    for (const winsvc::PredecessorState& p : *found) blocking += p.Blocking() ? 1 : 0;
    if (blocking > 0) return Fail(FindingsError(3, fmt::format("{} predecessor installation(s) could take port 53", blocking)));
    writeOut("\nNone of them is running or set to start automatically, so nothing is holding port 53.\n");
    return Ok();
  }
  if (action == "replace") {
    if (!platform::IsElevated()) return Fail(Errorf("replacing a predecessor requires administrator rights"));
    for (const winsvc::PredecessorState& p : *found) {
      writeOut(fmt::format("\nStopping and disabling {}...\n", p.Pred.Name));
      if (Status st = winsvc::Replace(ctx, p.Pred.Name, p.Pred.Services); !st) return st;
      for (const std::string& s : p.Pred.Services) writeOut(fmt::format("  {:<24} stopped and disabled\n", s));
    }
    writeOut("\nDone. Port 53 should now be free; confirm with: brisel-svc -show-dns");
    return Ok();
  }
  return Fail(Errorf("unknown -predecessor action {}: want check or replace", Quote(action)));
}

bool serviceWatches(const std::string& settings_path) {
  auto cleaned = [](const std::string& p) { return std::filesystem::path(p).lexically_normal().string(); };
  winsvc::ServiceStatus st;
  if (!winsvc::QueryNamed(winsvc::kServiceName, &st) || !st.Installed || st.State != "running") return false;
  auto machine = machineSettingsPath();
  return machine && EqualFold(cleaned(settings_path), cleaned(*machine));
}

bool applyHere(const std::string& settings_path) {
  if (serviceWatches(settings_path)) {
    writeOut("The running service applies this within a couple of seconds.\n");
    return false;
  }
  if (!platform::IsElevated()) {
    writeOut("\nNot elevated, so nothing was changed on the machine yet. The settings are saved; a running service "
             "will apply them, or re-run this from an administrator prompt.\n");
    return false;
  }
  return true;
}

}  // namespace brisel::svc
