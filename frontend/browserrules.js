// What the Browsers and Network screens decide before anything is drawn:
// switches that count as on unless explicitly off, the new-site age
// choices, the remote-tool ticks, browser-lock exceptions and the
// catalogue filter, and the extension badges. Pure functions over plain
// records; browser and extension names are outside text and only ever
// compared or copied, never read as markup.
import { normalizeSite } from './sites.js';

// A switch whose absence means on (HTTP/3 hold-back, tracking tags, ...).
export const onUnlessFalse = (v) => v !== false;

const NEW_SITE_AGES = Object.freeze([
  { days: 30, label: 'Under 30 days' }, { days: 90, label: 'Under 3 months' }, { days: 365, label: 'Under a year' },
]);

// The age choices offered and the one chosen: a stored age outside the
// three is offered too, in ascending order; 0 means 30 days.
export function newSiteChoices(stored) {
  const chosen = Number(stored) > 0 ? Number(stored) : 30;
  const options = NEW_SITE_AGES.some((a) => a.days === chosen) ? [...NEW_SITE_AGES]
    : [...NEW_SITE_AGES, { days: chosen, label: `Under ${chosen} days` }].sort((a, b) => a.days - b.days);
  return { options, chosen };
}

// The stored value for a chosen age: 30 days is the default, kept as 0.
export const storedNewSiteDays = (days) => (Number(days) === 30 ? 0 : Number(days));

// A remote-access tool is stopped unless the person allowed it.
export const toolStopped = (settings, id) => !(settings?.remote_access?.allow || []).includes(id);

// Ticking a tool stops it again (its id leaves the allow list); unticking
// allows it (its id joins the list once).
export function setToolStopped(draft, id, stopped) {
  const ra = (draft.remote_access ||= { block: false, allow: [] });
  const allow = (ra.allow || []).filter((x) => x !== id);
  if (!stopped) allow.push(id);
  ra.allow = allow;
}

// The executable name a person typed for the browser lock's allow list.
export const exceptionName = (text) => String(text ?? '').trim().toLowerCase();

const sameName = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();
export const isExcepted = (allow, exe) => (allow || []).some((a) => sameName(a, exe));

// The draft's browser lock, completed so it can be edited.
export function lockOf(draft) {
  const l = (draft.browser_lock ||= { enabled: false, allow: [] });
  l.allow ||= [];
  return l;
}

export function addException(draft, name) {
  const l = lockOf(draft);
  if (!isExcepted(l.allow, name)) l.allow.push(name);
}

// Removes every entry naming the executable, whatever its letter case.
export function removeException(draft, name) {
  const l = lockOf(draft);
  l.allow = l.allow.filter((a) => !sameName(a, name));
}

// The catalogue rows whose name or executable holds the text, ignoring case.
export function filterBrowsers(browsers, text) {
  const t = String(text ?? '').trim().toLowerCase();
  if (!t) return browsers || [];
  return (browsers || []).filter((b) => String(b.name || '').toLowerCase().includes(t)
    || String(b.exe || '').toLowerCase().includes(t));
}

// The draft's extension rules, completed so they can be edited.
export function extensionsOf(draft) {
  const e = (draft.extensions ||= { enabled: true, rules: [] });
  e.rules ||= [];
  return e;
}

export const shortBrowser = (name) => String(name || '').replace(/^(Google|Microsoft|Mozilla) /, '');

// The status badge of one catalogue extension, {text, tone} or null. Wanted
// is the draft's say, so an extension just switched on reads "not applied
// yet" rather than "in force in 0".
export function extensionStatus(st, wanted) {
  const browsers = st.browsers || [];
  const enforced = st.enforced || 0;
  if (!wanted) return enforced > 0 ? { text: `still in force in ${enforced}`, tone: 'warn' } : null;
  if (enforced > 0) return { text: `in force in ${enforced} of ${browsers.filter((b) => b.storeId).length}`, tone: 'ok' };
  if ((st.contested || 0) > 0) return { text: 'being removed', tone: 'bad' };
  if (browsers.some((b) => b.removed)) return { text: 'removed since applied', tone: 'bad' };
  return { text: 'not applied yet', tone: 'quiet' };
}

// One badge per browser for an extension, {text, tone}.
export function browserBadge(b, wanted) {
  const name = shortBrowser(b.browser);
  if (!b.storeId) return { text: `${name} — n/a`, tone: 'quiet' };
  if (b.enforced) return b.installs === false && b.locked ? { text: `${name} — locked only`, tone: 'warn' } : { text: name, tone: 'ok' };
  const why = b.contested ? ' — removed' : b.removed ? ' — gone' : wanted ? ' — not yet' : '';
  return { text: `${name}${why}`, tone: wanted ? 'bad' : 'quiet' };
}

// Adds a typed site to a site list: {list, problem} where problem is
// 'invalid' (the list unchanged, the text to stay in the box), or null.
export function addSite(list, text) {
  const site = normalizeSite(text);
  if (!site) return { list: list || [], problem: 'invalid' };
  const have = list || [];
  return { list: have.includes(site) ? have : [...have, site], problem: null };
}

// "1 browser" / "3 browsers".
export const browsersCount = (n) => `${n} browser${n === 1 ? '' : 's'}`;
