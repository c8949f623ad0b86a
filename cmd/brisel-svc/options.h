// The engine program's options record: one field per command-line flag,
// filled once after parsing and passed by value to every command and to the
// engine, plus the set of the flags that were given. The flag table in
// flags.h declares each flag once (name, kind, default, usage, field and,
// for a command, what it runs); a field here is all a flag adds besides its
// row. The fields are named after their flags (-list-groups is listGroups),
// not in the PascalCase of the system's records, so a flag and its field
// read alike.
// Thread safety: a plain value; each task works on its own copy.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "internal/base/duration.h"

namespace brisel::svc {

struct RunOpts {
  // Upstream and listener.
  std::string providerID = "cloudflare";
  std::string transport = "doh";
  std::string listen = "127.0.0.1";
  uint16_t port = 53;
  Duration timeout = Second * 5;
  int64_t cacheSize = 4194304;
  bool noFallback = false;
  bool noSelfTest = false;
  bool selfTestWarn = false;  // a failed self-test warns instead of ending a console start
  std::string upstream;
  std::string bootstrap;  // filled from the flag table's default
  // Filtering.
  std::string groups;  // filled from the flag table's default
  std::string block;
  std::string allow;
  std::string listFiles;
  std::string listURLs;
  std::string listFormat = "hosts";
  std::string blockMode = "nxdomain";
  std::string cacheDir;
  bool refresh = false;
  bool noFilter = false;
  bool noDoHGuard = false;
  std::string safeSearch;
  // Statistics.
  std::string dbPath;
  Duration retention = Hour * 168;
  int64_t maxRows = 1000000;
  bool noQueryLog = false;
  bool noStats = false;
  bool stats = false;
  Duration statsWindow = Hour * 24;
  int64_t statsLimit = 10;
  // System DNS, egress and service.
  bool applyDNS = false;
  std::string dnsAdapters;
  std::string snapshotPath;
  Duration dnsWatchInterval = Second * 5;
  Duration dnsHealthInterval = Second * 15;
  Duration dnsRetakeDelay = Second * 30;
  std::string dnsProbeServer;
  bool showDNS = false;
  bool restoreDNS = false;
  std::string serviceAction;
  bool serviceRun = false;
  std::string predecessor;
  std::string egressAction;
  // Browser DNS-over-HTTPS policy.
  bool showDoH = false;
  bool dohLockdown = false;
  bool restoreDoH = false;
  std::string dohSnapshot;
  // Settings file.
  std::string configPath;
  bool showConfig = false;
  bool saveConfig = false;
  std::string importSettings;
  std::string importSha256;
  Duration unblockDelay;
  bool showPending = false;
  bool protectSettings = false;
  // Plans, schedules, focus, sites, categories and status.
  bool showSafeSearch = false;
  bool showSchedule = false;
  bool showPlans = false;
  std::string planOn;
  std::string planOff;
  std::string planStatus;
  bool json = false;
  bool commands = false;  // handled before dispatch
  bool status = false;
  std::string focusStart;
  int64_t focusBlocks = 4;
  bool focusStop = false;
  bool focusStatus = false;
  Duration startHardMoment;
  std::string blockSite;
  std::string unblockSite;
  std::string allowSite;
  std::string unallowSite;
  std::string categoryOn;
  std::string categoryOff;
  bool showUsage = false;
  Duration usageWindow = Hour * 24;
  std::string usageDB;
  // Password, partner and protection.
  bool setPassword = false;
  bool clearPassword = false;
  std::string password;  // a secret: never logged or printed
  bool showProtection = false;
  bool hasPassword = false;
  bool partnerName = false;
  Duration pause;
  bool resume = false;
  bool uninstallGate = false;
  bool hardMoment = false;
  std::string passwordFile;
  std::string setPasswordFile;
  std::string withPasswordFile;  // read before dispatch; replaces password
  bool lockService = false;
  bool unlockService = false;
  // HTTPS content filter.
  bool webFilter = false;
  std::string webFilterAddr;
  std::string webFilterExcept;
  bool webFilterNoise = false;
  bool webFilterRoute = false;
  bool restoreWebFilter = false;
  std::string webCA;
  // Applications and browsers.
  bool showApps = false;
  std::string blockApp;
  std::string unblockApp;
  std::string appMethods = "launch";
  bool confirmRecovery = false;
  bool restoreApps = false;
  bool showBrowsers = false;
  bool lockBrowsers = false;
  bool unlockBrowsers = false;
  // Browser extensions.
  bool showExts = false;
  std::string enforceExt;
  std::string releaseExt;
  std::string extensionXPI;
  bool restoreExts = false;
  // Folders and files.
  bool showPaths = false;
  std::string blockPath;
  std::string unblockPath;
  std::string pathAudience = "users";
  bool restorePaths = false;
  // Diagnostics, listings and logging.
  std::string check;
  std::string siteAge;
  std::string query;
  bool measure = false;
  bool list = false;        // handled before dispatch
  bool listGroups = false;  // handled before dispatch
  bool verbose = false;     // chooses the logger's threshold

  // The arguments after the program name, as given (-service install
  // reduces them to the service's own).
  std::vector<std::string> args;

  // The names (without dash) of the flags given on the command line,
  // whatever their value ("explicit" in the settings' terms).
  std::set<std::string> explicit_;
};

}  // namespace brisel::svc
