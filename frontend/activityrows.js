// The activity list's rows worked out without the page: which rows a
// filter keeps, and consecutive rows of the same lookup folded into one.

// The segmented control's choice a filter shows as: the dashboard's
// "allowed" filter shows as Resolved.
export const SEGMENTS = Object.freeze([
  { id: 'all', label: 'All' }, { id: 'blocked', label: 'Blocked' }, { id: 'resolved', label: 'Resolved' },
]);
export const segmentOf = (action) => (action === 'allowed' ? 'resolved' : SEGMENTS.some((s) => s.id === action) ? action : 'all');

function keeps(row, action, text) {
  if (action === 'blocked' && row.action !== 'block') return false;
  if (action === 'resolved' && row.action === 'block') return false;
  if (action === 'allowed' && row.action !== 'allow') return false;
  if (!text) return true;
  return String(row.domain || '').toLowerCase().includes(text) || String(row.list || '').toLowerCase().includes(text);
}

// The rows a verdict filter (all, blocked, resolved or allowed) and a typed
// text (found in the domain or the list, ignoring case) keep, in order.
export function filterRows(rows, action, text) {
  const t = String(text || '').trim().toLowerCase();
  return (rows || []).filter((r) => keeps(r, action, t));
}

// Runs of consecutive rows with the same domain, verdict and list as one
// row: the first (newest) row's time and the sum of the repeat counts (a
// row without one counts 1). Nothing is reordered.
export function foldRows(rows) {
  const out = [];
  for (const r of rows || []) {
    const n = Number(r.repeats) >= 1 ? Number(r.repeats) : 1;
    const last = out[out.length - 1];
    if (last && last.domain === r.domain && last.action === r.action && last.list === r.list) last.count += n;
    else out.push({ ...r, count: n });
  }
  return out;
}
