// The dashboard's four figure cards worked out from the dashboard record,
// without the page: each card's label, figure, line below, change against
// the prior window and where its corner arrow leads.
import { compact, num } from './dom.js';

// The change from before to now in per cent, or null when there is nothing
// to compare with: a prior figure of 0 (or none) gives no change at all,
// never an infinite one.
export function changeOf(now, before) {
  const b = Number(before);
  if (!Number.isFinite(b) || b === 0) return null;
  return ((Number(now) || 0) - b) / b * 100;
}

// "1.48 M" as its number and its unit, for the large figure and its small unit.
function split(n) {
  const text = compact(n);
  const at = text.lastIndexOf(' ');
  return at < 0 ? { value: text, unit: '' } : { value: text.slice(0, at), unit: text.slice(at + 1) };
}

const hourly = (dash, key) => (dash.activity || []).map((b) => Number(b[key]) || 0);

// The four cards, in order. `open` is the activity list's filter the arrow
// opens it on, or null when the card has no arrow.
export function figureCards(dash) {
  const w = dash.window || {}, prior = dash.prior || {}, all = dash.allTime || {};
  const total = Number(w.total) || 0, blocked = Number(w.blocked) || 0, allowed = Number(all.allowed) || 0;
  const allBlocked = split(all.blocked), allTotal = split(all.total);
  return [
    { id: 'blocked', label: 'Blocked · 24 hours', value: num(blocked),
      line: total ? `${(Number(w.blockRate) || 0).toFixed(1)}% of ${num(total)} queries` : 'no queries yet in this period',
      change: changeOf(blocked, prior.blocked), spark: hourly(dash, 'blocked'), open: 'blocked' },
    { id: 'queries', label: 'Queries · 24 hours', value: num(total), line: `${num(Math.max(0, total - blocked))} resolved`,
      change: changeOf(total, prior.total), spark: hourly(dash, 'total'), open: 'all' },
    { id: 'alltime', label: 'Blocked · all time', value: allBlocked.value, unit: allBlocked.unit,
      line: `of ${allTotal.value}${allTotal.unit ? ` ${allTotal.unit}` : ''} since installation`, change: null, spark: null, open: null },
    { id: 'allowed', label: 'Allowed by exception', value: num(allowed),
      line: allowed ? 'your allowlist overrode a block' : 'nothing has needed an exception',
      change: null, spark: null, open: allowed ? 'allowed' : null },
  ];
}

// The record's warnings the dashboard shows as alerts: not the one the
// status banner already says, nor the statistics-off one when the card
// below says it.
export function shownWarnings(dash) {
  const off = dash.settings && dash.settings.statistics && dash.settings.statistics.enabled === false;
  return (dash.warnings || []).filter((w) => !String(w).includes('not pointed at it')
    && !(off && String(w).startsWith('statistics are turned off')));
}

// A group blocks on a schedule: "until %s" while it blocks, else
// "allowed until %s", with "?" for no next change.
export function groupWhen(g) {
  if (!g.scheduled) return '';
  const next = g.nextChange || '?';
  return g.blockingNow ? `until ${next}` : `allowed until ${next}`;
}
