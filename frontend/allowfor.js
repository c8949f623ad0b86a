// Websites allowed for a while ("filtering.allow_for") and the user's own
// rule lines, as the Websites screen edits them in the settings draft.
// Pure: the clock is handed in.
import { joinAsSentence } from './sites.js';

export const ALLOW_LENGTHS = Object.freeze([
  { value: '5', label: 'for 5 minutes' }, { value: '15', label: 'for 15 minutes' }, { value: '30', label: 'for 30 minutes' },
  { value: '60', label: 'for 1 hour' }, { value: '120', label: 'for 2 hours' }, { value: 'today', label: 'until midnight' },
]);

// A time as the settings file writes it: whole seconds, UTC.
const stamp = (d) => d.toISOString().replace(/\.\d{3}Z$/, 'Z');
const endOf = (e) => Date.parse(e.until);

// Now plus the chosen minutes, or the coming local midnight.
export function allowEnd(length, now) {
  if (length === 'today') {
    const m = new Date(now);
    m.setHours(24, 0, 0, 0);
    return m;
  }
  return new Date(now.getTime() + Number(length) * 60000);
}

export function runningAllows(draft, now) {
  return (draft?.filtering?.allow_for || []).filter((e) => endOf(e) > now.getTime());
}

// Allows each site until `end`, replacing its earlier entry and dropping
// the entries that have ended.
export function allowSites(draft, sites, end, now) {
  const f = (draft.filtering ||= {});
  const kept = runningAllows(draft, now).filter((e) => !sites.includes(e.site));
  f.allow_for = [...kept, ...sites.map((site) => ({ site, until: stamp(end) }))];
}

// "Block again": the entry goes, and with it the entries of the sites
// recorded alongside it that end at the same moment.
export function blockAgain(draft, site, alongside, now) {
  const entry = runningAllows(draft, now).find((e) => e.site === site);
  const same = (e) => e.site === site || (entry && alongside.includes(e.site) && endOf(e) === endOf(entry));
  draft.filtering.allow_for = runningAllows(draft, now).filter((e) => !same(e));
}

// The time left, rounded up to whole minutes: "7 min left", "1h 05m left".
export function timeLeft(until, now) {
  const m = Math.max(1, Math.ceil((Date.parse(until) - now.getTime()) / 60000));
  return m < 60 ? `${m} min left` : `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, '0')}m left`;
}

// The sites recorded alongside an entry that nothing allows yet, with the
// sentence and button that offer them; null when there are none.
export function alsoBlocked(draft, alongside, now) {
  const allowed = new Set([...runningAllows(draft, now).map((e) => e.site), ...(draft?.filtering?.allow || [])]);
  const sites = [...new Set(alongside || [])].filter((s) => !allowed.has(s));
  if (!sites.length) return null;
  const one = sites.length === 1;
  return { sites, text: `It also loads ${joinAsSentence(sites)}, ${one ? 'which is' : 'which are'} blocked too.`,
    button: one ? 'Allow it too' : 'Allow these too' };
}

// A rule editor's text as its lines: trimmed, never lower-cased (a regular
// expression's case matters), empty lines dropped.
export function ruleLines(text) {
  return String(text ?? '').split(/\r?\n|\r/).map((l) => l.trim()).filter(Boolean);
}

export function rulesFoot(count, failing) {
  const n = `${count} ${count === 1 ? 'entry' : 'entries'}`;
  return failing ? `${n}, ${failing} that will not work` : n;
}
