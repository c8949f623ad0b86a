// When the dashboard asks a beta tester for feedback, and when the window
// says it was updated: both read and write the page's own storage, which
// only ever holds conveniences.

export const KEYS = Object.freeze({
  firstSeen: 'brisel.firstSeen', feedback: 'brisel.feedback.dismissed', lastVersion: 'brisel.version.last',
});
const WAIT_MS = 3 * 24 * 3600 * 1000;

export const isBeta = (version) => typeof version === 'string' && version.startsWith('0.');

// Whether the request shows now. The first look stores when the window was
// first seen; the request waits 3 days from then and stays away once it was
// answered for this version. Storage that cannot be read asks nothing.
export function feedbackDue(version, store, now) {
  if (!isBeta(version)) return false;
  try {
    let first = store.getItem(KEYS.firstSeen);
    if (first === null) {
      first = String(now);
      store.setItem(KEYS.firstSeen, first);
    }
    const since = Number(first);
    if (!Number.isFinite(since)) return false;
    return now - since >= WAIT_MS && store.getItem(KEYS.feedback) !== version;
  } catch (e) {
    return false;
  }
}

// a > b for versions of three numbers; anything else is not newer.
export function isNewer(a, b) {
  const parse = (v) => (/^\d+\.\d+\.\d+$/.test(String(v)) ? String(v).split('.').map(Number) : null);
  const x = parse(a), y = parse(b);
  if (!x || !y) return false;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return false;
}

// The version this window ran as last is replaced by the current one; the
// answer is the current version when it is newer, for the "updated" toast.
export function justUpdated(version, store) {
  try {
    const last = store.getItem(KEYS.lastVersion);
    store.setItem(KEYS.lastVersion, version);
    return last !== null && isNewer(version, last) ? version : '';
  } catch (e) {
    return '';
  }
}
