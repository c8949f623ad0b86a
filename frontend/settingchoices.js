// The choices of the Settings screen's selects and how each is read from
// and written to the settings: durations in the settings file's own text,
// a value the screen does not offer still shown as stored, and "1 year"
// of usage written as no key at all. Also the command line's stand-in for
// when the program has not said. Pure.

export const RETENTION = Object.freeze([
  { value: '24h0m0s', label: '1 day' }, { value: '168h0m0s', label: '7 days' }, { value: '720h0m0s', label: '30 days' },
]);
export const IDLE_AFTER = Object.freeze([
  { value: '1m0s', label: '1 minute' }, { value: '3m0s', label: '3 minutes' }, { value: '5m0s', label: '5 minutes' },
  { value: '15m0s', label: '15 minutes' },
]);
// The empty value is "1 year": the key is removed.
export const USAGE_KEEP = Object.freeze([
  { value: '720h0m0s', label: '30 days' }, { value: '2160h0m0s', label: '90 days' }, { value: '', label: '1 year' },
  { value: '17520h0m0s', label: '2 years' },
]);
export const REFRESH = Object.freeze([
  { value: '0s', label: 'Every 8 hours (default)' }, { value: '1h0m0s', label: 'Every hour' },
  { value: '24h0m0s', label: 'Once a day' }, { value: '-1ns', label: 'Never' },
]);
export const YOUTUBE = Object.freeze({ off: 'Off', moderate: 'Moderate', strict: 'Strict' });

// A stored value as the select shows it: `unset` for none, and a value
// the choices lack added in its stored form, so the select never lies.
export function choicesFor(choices, stored, unset) {
  const value = stored === undefined || stored === null || stored === '' || stored === '0s' ? unset : String(stored);
  const list = choices.some((c) => c.value === value) ? [...choices] : [...choices, { value, label: value }];
  return { value, options: list };
}

// Writes a usage-keeping choice: "1 year" removes the key.
export function setUsageKeep(draft, value) {
  draft.usage ||= {};
  if (value === '') delete draft.usage.keep;
  else draft.usage.keep = value;
}

// "The usual set (recommended)" or "Only <group>" for each catalogue group.
export function reportChoices(groups) {
  return [{ value: '', label: 'The usual set (recommended)' },
    ...(groups || []).map((g) => ({ value: g.id, label: `Only ${g.name || g.id}` }))];
}

export const reportValue = (n) => (n && Array.isArray(n.groups) && n.groups.length ? n.groups[0] : '');

// What the command-line card uses until the program answers, or when it
// cannot.
export const DEFAULT_CLI = Object.freeze({
  folder: 'C:\\Program Files\\Brisel',
  exe: 'C:\\Program Files\\Brisel\\brisel-svc.exe',
  rule: "Anything that adds protection asks for nothing. Anything that takes it away asks for the password or the partner's code, and waits out the unblock delay \u2014 as it does in the window.",
  everyday: [],
});

export function cliOf(answer) {
  if (!answer || typeof answer !== 'object') return DEFAULT_CLI;
  return {
    folder: answer.folder || DEFAULT_CLI.folder, exe: answer.exe || DEFAULT_CLI.exe,
    rule: answer.rule || DEFAULT_CLI.rule, everyday: Array.isArray(answer.everyday) ? answer.everyday : [],
  };
}
