// The screens: the navigation in its four groups, the tabs of the screens
// that have them, the old names still accepted, and resolving a name.

export const NAV = Object.freeze([
  { group: 'Monitor', screens: [
    { id: 'dashboard', label: 'Dashboard', icon: 'activity' },
    { id: 'enforcement', label: 'Enforcement', icon: 'shieldCheck' },
    { id: 'activity', label: 'Activity', icon: 'list' },
    { id: 'usage', label: 'Usage', icon: 'clock' },
  ] },
  { group: 'Blocking', screens: [
    { id: 'plans', label: 'Plans', icon: 'calendar' },
    { id: 'websites', label: 'Websites', icon: 'globe' },
    { id: 'apps', label: 'Apps', icon: 'package' },
    { id: 'files', label: 'Files', icon: 'folder' },
    { id: 'browsers', label: 'Browsers', icon: 'window' },
    { id: 'network', label: 'Network', icon: 'network' },
  ] },
  { group: 'Focus', screens: [
    { id: 'focus', label: 'Focus timer', icon: 'timer' },
    { id: 'sounds', label: 'Focus sounds', icon: 'sound' },
  ] },
  { group: 'Configure', screens: [
    { id: 'protection', label: 'Protection', icon: 'lock' },
    { id: 'settings', label: 'Settings', icon: 'sliders' },
    { id: 'recovery', label: 'Recovery', icon: 'help' },
  ] },
]);

// Screens outside the navigation.
export const HIDDEN_SCREENS = Object.freeze(['setup', 'calm']);

export const OLD_NAMES = Object.freeze({
  health: 'enforcement', log: 'activity', filters: 'websites', rules: 'websites:rules', schedule: 'plans',
  extensions: 'browsers:extensions', lockdown: 'browsers', hosts: 'network', egress: 'network',
});

export const TABS = Object.freeze({
  usage: [
    { id: 'apps', label: 'Applications', icon: 'package' },
    { id: 'websites', label: 'Websites', icon: 'globe' },
    { id: 'limits', label: 'Daily limits', icon: 'clock' },
  ],
  websites: [
    { id: 'lists', label: 'Blocklists', icon: 'filter' },
    { id: 'rules', label: 'Your rules', icon: 'check' },
  ],
  browsers: [
    { id: 'lockdown', label: 'Lockdown', icon: 'lock' },
    { id: 'extensions', label: 'Extensions', icon: 'package' },
    { id: 'lock', label: 'Browser lock', icon: 'ban' },
  ],
  settings: [
    { id: 'resolver', label: 'Name resolution', icon: 'globe' },
    { id: 'notifications', label: 'Notifications', icon: 'bell' },
    { id: 'privacy', label: 'What is recorded', icon: 'eyeOff' },
    { id: 'advanced', label: 'Advanced', icon: 'sliders' },
    { id: 'appearance', label: 'Appearance', icon: 'window' },
    { id: 'about', label: 'About', icon: 'info' },
  ],
});

export const WEEKDAYS = Object.freeze(['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun']);
export const ACTION_WORDS = Object.freeze({ block: 'block', allow: 'allow', none: 'resolved' });

const SCREEN_IDS = new Set([...NAV.flatMap((g) => g.screens.map((s) => s.id)), ...HIDDEN_SCREENS]);

// The navigation entry of a screen, or undefined for the hidden ones.
export function screenOf(id) {
  for (const g of NAV) for (const s of g.screens) if (s.id === id) return s;
  return undefined;
}

// A screen name (old names, "screen:tab") as {screen, tab}; a name that is
// no screen gives the dashboard; the tab is kept as given. Only ever data:
// the result picks from the tables above and is never put into markup.
export function resolveView(name) {
  let text = typeof name === 'string' ? name : '';
  if (Object.hasOwn(OLD_NAMES, text)) text = OLD_NAMES[text];
  const colon = text.indexOf(':');
  const screen = colon < 0 ? text : text.slice(0, colon);
  const tab = colon < 0 ? undefined : text.slice(colon + 1);
  return { screen: SCREEN_IDS.has(screen) ? screen : 'dashboard', tab };
}
