// The page's one way to call the program: a function for every method the
// program answers, each taking the call to go through first (the bridge's
// own call, which rejects with the method's error, or the frame's guarded
// one, which answers {ok, value} or {ok: false, error}) and then the
// method's arguments, sent as the one object of named fields the program
// reads (docs/methods.md lists them). Screens call these, never a method by
// its name, so every call between the page and the program is listed here.
// Thread safety: the page has one thread; every function is stateless.

// --- The window and the shell.
export const version = (call) => call('Version');
export const hasWebFilter = (call) => call('HasWebFilter');
export const initialView = (call) => call('InitialView');
export const theme = (call) => call('Theme');
export const setTheme = (call, word) => call('SetTheme', { word });
export const takeNotice = (call) => call('TakeNotice');
export const openWebPage = (call, key) => call('OpenWebPage', { key });
export const remoteTools = (call) => call('RemoteTools');
export const browseForExecutable = (call) => call('BrowseForExecutable');
export const browseForFolder = (call) => call('BrowseForFolder');
export const browseForFile = (call) => call('BrowseForFile');

// --- The settings, the engine and the static choices.
export const getPaths = (call) => call('GetPaths');
export const catalog = (call) => call('Catalog');
export const dashboard = (call) => call('Dashboard');
export const service = (call) => call('Service');
export const commandLine = (call) => call('CommandLine');
export const openTerminal = (call) => call('OpenTerminal');
export const checkChange = (call, settings, base) => call('CheckChange', { settings, base });
// askFirst: the autosave, which writes nothing that weakens protection.
export const saveSettings = (call, settings, password, base, askFirst = false) =>
  call('SaveSettings', { settings, password: password ?? '', base, askFirst });
export const saveSettingsElevated = (call, settings, password, base) =>
  call('SaveSettingsElevated', { settings, password: password ?? '', base });
export const restartEngine = (call, password) => call('RestartEngine', { password: password ?? '' });

// --- Pauses, hard moments and focus sessions.
export const pause = (call, minutes, password) => call('Pause', { minutes, password: password ?? '' });
export const resume = (call, password) => call('Resume', { password: password ?? '' });
export const startHardMoment = (call, hours) => call('StartHardMoment', { hours });
export const startFocus = (call, preset, blocks) => call('StartFocus', { preset, blocks });
export const stopFocus = (call) => call('StopFocus');

// --- The settings password.
export const passwordState = (call) => call('PasswordState');
export const setPassword = (call, current, fresh) => call('SetPassword', { current, fresh });
export const setPasswordElevated = (call, current, fresh) => call('SetPasswordElevated', { current, fresh });

// --- The accountability partner.
export const partnerState = (call) => call('PartnerState');
export const newPartner = (call, name) => call('NewPartner', { name });
export const addPartner = (call, name, secret, code, password) =>
  call('AddPartner', { name, secret, code, password: password ?? '' });
export const removePartner = (call, code) => call('RemovePartner', { code });

// --- First-run setup.
export const setup = (call) => call('Setup');
export const applySetup = (call, answers, password) => call('ApplySetup', { answers, password: password ?? '' });
export const skipSetup = (call, password) => call('SkipSetup', { password: password ?? '' });

// --- The health report and the support report.
export const health = (call) => call('Health');
export const saveSupportReport = (call) => call('SaveSupportReport');

// --- Usage.
export const usage = (call, hours) => call('Usage', { hours });
export const usagePeriod = (call, kind, offset) => call('UsagePeriod', { kind, offset });
export const clearUsage = (call) => call('ClearUsage');

// --- The activity list, time limits and the blocking screens.
export const recentQueries = (call, count) => call('RecentQueries', { count });
export const limits = (call) => call('Limits');
export const apps = (call) => call('Apps');
export const paths = (call) => call('Paths');
export const extensions = (call) => call('Extensions');
export const browserLock = (call) => call('BrowserLock');
export const runningApps = (call) => call('RunningApps');
export const installedApps = (call) => call('InstalledApps');
export const checkApp = (call, rule, confirmed) => call('CheckApp', { rule, confirmed });
export const checkPath = (call, path) => call('CheckPath', { path });
export const checkExtension = (call, rule) => call('CheckExtension', { rule });
export const checkBrowserException = (call, name) => call('CheckBrowserException', { name });
export const checkRules = (call, lines) => call('CheckRules', { lines });

// --- New versions and the maker's messages.
export const getUpdate = (call) => call('GetUpdate');
export const updateDownload = (call) => call('UpdateDownload');
export const checkForUpdates = (call) => call('CheckForUpdates');
export const installUpdate = (call, version, password) => call('InstallUpdate', { version, password: password ?? '' });
export const messages = (call) => call('Messages');
export const openMessageLink = (call, id) => call('OpenMessageLink', { id });
