// A plan's week as blocked minutes: for each day from Monday, the ranges
// [from, to) within 0..1440 in which the plan blocks. The Plans screen
// draws them; nothing here touches the page.
import { WEEKDAYS } from './nav.js';

export const DAY_MINUTES = 1440;

// Minutes since midnight of "HH:MM", or null for anything else.
export function minutesOf(hhmm) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(hhmm ?? ''));
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return Number(m[1]) * 60 + Number(m[2]);
}

// The week indexes of a window's days; none or an empty list is every day.
function dayIndexes(days) {
  if (!Array.isArray(days) || !days.length) return WEEKDAYS.map((_, i) => i);
  return days.map((d) => WEEKDAYS.indexOf(d)).filter((i) => i >= 0);
}

// A window's ranges added to the week; overnight runs into the next day,
// Sunday's into Monday.
function addWindow(week, w) {
  const start = minutesOf(w.start), end = minutesOf(w.end);
  if (start === null || end === null) return;
  for (const d of dayIndexes(w.days)) {
    if (start === end) week[d].push([0, DAY_MINUTES]);
    else if (start < end) week[d].push([start, end]);
    else {
      week[d].push([start, DAY_MINUTES]);
      if (end > 0) week[(d + 1) % 7].push([0, end]);
    }
  }
}

// Overlapping or touching ranges of one day as one.
export function mergeRanges(ranges) {
  const out = [];
  for (const [from, to] of [...ranges].sort((a, b) => a[0] - b[0])) {
    const last = out[out.length - 1];
    if (last && from <= last[1]) last[1] = Math.max(last[1], to);
    else out.push([from, to]);
  }
  return out;
}

// The gaps of a day's merged ranges.
function gaps(ranges) {
  const out = [];
  let at = 0;
  for (const [from, to] of ranges) {
    if (from > at) out.push([at, from]);
    at = Math.max(at, to);
  }
  if (at < DAY_MINUTES) out.push([at, DAY_MINUTES]);
  return out;
}

// Seven lists of blocked ranges, Monday first.
export function weekRanges(plan) {
  const when = plan?.when || 'always';
  if (when === 'always') return WEEKDAYS.map(() => [[0, DAY_MINUTES]]);
  const week = WEEKDAYS.map(() => []);
  for (const w of plan.windows || []) addWindow(week, w);
  const merged = week.map(mergeRanges);
  return when === 'allow_during' ? merged.map(gaps) : merged;
}
