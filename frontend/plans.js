// Starting and editing plans in the settings draft: the templates, new
// identifiers, program names and the edits of a plan's times. Pure apart
// from the clock and the random generator, which callers may hand in.
import { WEEKDAYS } from './nav.js';

const WORKDAYS = WEEKDAYS.slice(0, 5);

export const TEMPLATES = Object.freeze([
  { key: 'work', name: 'Work', line: 'Weekdays, 9 to 5', groups: ['social', 'video', 'games', 'shopping'], when: 'block_during',
    windows: [{ days: WORKDAYS, start: '09:00', end: '17:00' }] },
  { key: 'study', name: 'Study', line: 'School evenings, 4 to 8', groups: ['social', 'video', 'games'], when: 'block_during',
    windows: [{ days: WORKDAYS, start: '16:00', end: '20:00' }] },
  { key: 'bedtime', name: 'Bedtime', line: 'Every night, 10 to 7', groups: ['social', 'video', 'games'], when: 'block_during',
    windows: [{ start: '22:00', end: '07:00' }] },
  { key: 'weekend', name: 'Games at the weekend', line: 'Games only on Saturday and Sunday', groups: ['games'], when: 'allow_during',
    windows: [{ days: ['sat', 'sun'], start: '00:00', end: '00:00' }] },
  { key: 'child', name: 'Child safety', line: 'Adult, gambling and dating, always', groups: ['adult', 'gambling', 'dating'], when: 'always', windows: [] },
  { key: 'blank', name: '', line: 'Start from nothing', groups: [], when: 'always', windows: [] },
]);

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

function randomBase36(n) {
  const bytes = new Uint8Array(n);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => BASE36[b % 36]).join('');
}

// "plan-", the time in milliseconds in base 36 and four random characters.
export function newPlanId(now = Date.now(), random = randomBase36) {
  return `plan-${now.toString(36)}${random(4)}`;
}

const copyWindow = (w) => ({ ...w, ...(w.days ? { days: [...w.days] } : {}) });

// A new plan, on, from a template: nothing it holds is shared with the table.
export function planFromTemplate(key, id = newPlanId()) {
  const t = TEMPLATES.find((x) => x.key === key) || TEMPLATES[TEMPLATES.length - 1];
  return { id, name: t.name || 'New plan', on: true, groups: [...t.groups], sites: [], apps: [], when: t.when,
    windows: t.windows.map(copyWindow) };
}

// A typed or picked program as its lower-case file name, or '' when it is
// not a program.
export function programName(text) {
  const path = String(text ?? '').trim().replace(/^"+|"+$/g, '');
  const name = path.split(/[\\/]/).pop().toLowerCase();
  return name.endsWith('.exe') && name.length > 4 ? name : '';
}

// The mode chosen from the tiles; a timed mode on a plan without times
// gets working hours, one with times keeps them.
export function setMode(plan, when) {
  plan.when = when;
  if (when !== 'always' && !plan.windows?.length) plan.windows = [{ days: [...WORKDAYS], start: '09:00', end: '17:00' }];
}

// "Add another time": a night on every day.
export function addWindow(plan) {
  (plan.windows ||= []).push({ start: '22:00', end: '07:00' });
}

// A window's days in week order; all seven or none is every day, stored as
// no day list.
export function setDays(w, days) {
  const set = WEEKDAYS.filter((d) => days.includes(d));
  if (!set.length || set.length === 7) delete w.days;
  else w.days = set;
}

export function toggleDay(w, day) {
  const days = w.days?.length ? w.days : [...WEEKDAYS];
  setDays(w, days.includes(day) ? days.filter((d) => d !== day) : [...days, day]);
}
