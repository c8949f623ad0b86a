// The words in which the Plans screen says when a plan blocks, what it
// blocks and what it is doing now. Pure: the screen sets them as text.
import { WEEKDAYS } from './nav.js';

const WORKDAYS = WEEKDAYS.slice(0, 5);
const WEEKEND = WEEKDAYS.slice(5);

const sameSet = (a, b) => a.length === b.length && b.every((d) => a.includes(d));
const capital = (d) => d.charAt(0).toUpperCase() + d.slice(1);
const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// "Every day", "Weekdays", "Weekends", or the days named in week order.
export function daysWords(days) {
  const set = WEEKDAYS.filter((d) => (days || []).includes(d));
  if (!set.length || set.length === 7) return 'Every day';
  if (sameSet(set, WORKDAYS)) return 'Weekdays';
  if (sameSet(set, WEEKEND)) return 'Weekends';
  return set.map(capital).join(', ');
}

// "Weekdays 09:00–17:00", or "Weekends, all day" when it starts as it ends.
export function windowWords(w) {
  const days = daysWords(w.days);
  return w.start === w.end ? `${days}, all day` : `${days} ${w.start}–${w.end}`;
}

export function whenWords(plan) {
  const windows = (plan.windows || []).map(windowWords).join('; ');
  if (plan.when === 'block_during') return windows;
  if (plan.when === 'allow_during') return `Except ${windows}`;
  return 'Always';
}

// The groups by their catalogue names, then counts of sites and apps.
export function whatWords(plan, catalog) {
  const names = new Map((catalog?.groups || []).map((g) => [g.id, g.name]));
  const parts = [];
  if (plan.groups?.length) parts.push(plan.groups.map((g) => names.get(g) || g).join(', '));
  if (plan.sites?.length) parts.push(counted(plan.sites.length, 'website', 'websites'));
  if (plan.apps?.length) parts.push(counted(plan.apps.length, 'app', 'apps'));
  return parts.length ? parts.join(' · ') : 'Nothing yet';
}

export function planTitle(plan) {
  return plan.name || 'Untitled plan';
}

export function deleteTitle(plan) {
  return `Delete “${planTitle(plan)}”?`;
}

// The badge of a plan that is on, from its state in the dashboard record:
// {text, kind, held}; none for a plan that is off.
export function statusBadge(plan, state) {
  if (!plan.on) return null;
  if (!state) return { text: 'saving…', kind: '', held: false };
  const next = state.nextChange;
  if (state.blockingNow) return { text: next ? `blocking until ${next}` : 'blocking', kind: 'good', held: true };
  return { text: next ? `starts ${next}` : 'not blocking now', kind: '', held: false };
}

export function listSubtitle(plans) {
  const on = plans.filter((p) => p.on).length;
  return on ? `${on} of ${plans.length} on · every plan that is on runs at once` : 'What to block, and when';
}
