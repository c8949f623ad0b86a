// The focus timer's and the hard moment's arithmetic: the rhythms the
// engine offers, how many blocks fit in a session, the phase in force, the
// clock face and lengths and ends in words. Pure functions of their
// arguments, so the screens and the tests share them.

export const MAX_BLOCKS = 8;
export const MAX_SESSION_MINUTES = 720;
export const DEFAULT_PICK = Object.freeze({ preset: 'classic', blocks: 4 });

export const RHYTHMS = Object.freeze([
  { id: 'classic', name: 'Classic', work: 25, brk: 5, longBreak: 15, drawn: 4, line: 'Short enough to start without dreading it.' },
  { id: 'long', name: 'Long', work: 50, brk: 10, longBreak: 20, drawn: 3, line: 'For work that takes a while to get into.' },
  { id: 'deep', name: 'Deep', work: 90, brk: 20, longBreak: 30, drawn: 2, line: 'Long stretches, with a proper rest between.' },
]);

export const FOCUS_GROUPS = Object.freeze(['social', 'video', 'games', 'shopping', 'food']);

export const HARD_CHOICES = Object.freeze([
  { hours: 1, label: 'An hour', line: 'Long enough for an urge to rise and pass.' },
  { hours: 4, label: 'Four hours', line: 'The rest of an evening.' },
  { hours: 24, label: 'Until this time tomorrow', line: 'For a day you already know will be hard.' },
]);

export const rhythmOf = (id) => RHYTHMS.find((r) => r.id === id) || RHYTHMS[0];

// Blocks of work plus the breaks between them, a long one after every fourth.
export function focusMinutes(rhythm, blocks) {
  let m = blocks * rhythm.work;
  for (let r = 1; r < blocks; r++) m += r % 4 === 0 ? rhythm.longBreak : rhythm.brk;
  return m;
}

// The most blocks a rhythm allows: at most eight, and no session past twelve hours.
export function maxBlocks(rhythm) {
  let n = MAX_BLOCKS;
  while (n > 1 && focusMinutes(rhythm, n) > MAX_SESSION_MINUTES) n--;
  return n;
}

// The remembered pick from its stored text; whatever cannot be used gives
// way to the defaults, field by field.
export function readPick(text) {
  let v = null;
  try { v = text ? JSON.parse(text) : null; } catch (e) { v = null; }
  if (!v || typeof v !== 'object') return { ...DEFAULT_PICK };
  const preset = RHYTHMS.some((r) => r.id === v.preset) ? v.preset : DEFAULT_PICK.preset;
  const ok = Number.isInteger(v.blocks) && v.blocks >= 1 && v.blocks <= MAX_BLOCKS;
  return { preset, blocks: ok ? v.blocks : DEFAULT_PICK.blocks };
}

// A pick held within what its rhythm allows.
export function fitPick(pick) {
  const most = maxBlocks(rhythmOf(pick.preset));
  return pick.blocks > most ? { ...pick, blocks: most } : pick;
}

const ms = (t) => (t instanceof Date ? t.getTime() : typeof t === 'number' ? t : Date.parse(t));

// The first phase of the plan holding the moment, or null.
export function focusNow(plan, now) {
  const t = ms(now);
  for (const p of plan || []) if (ms(p.from) <= t && t < ms(p.to)) return p;
  return null;
}

// What the phase after `phase` is, or null when it is the last.
export function phaseAfter(plan, phase) {
  const i = (plan || []).indexOf(phase);
  return i >= 0 && i + 1 < plan.length ? plan[i + 1] : null;
}

const two = (n) => String(n).padStart(2, '0');

// The clock face: whole seconds left, rounded up, never negative.
export function clockText(msLeft) {
  const s = Math.max(0, Math.ceil(msLeft / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
}

// A length in words: "45 min", "1 h 30 min", "2 h".
export function minutesText(min) {
  if (min < 60) return `${min} min`;
  const h = Math.floor(min / 60);
  const m = min % 60;
  return m ? `${h} h ${m} min` : `${h} h`;
}

// Times of day on the one clock the whole program writes, the machine's
// 24-hour one: "15:53", and "15:53:07" where the seconds matter.
export const clock = (t) => { const d = new Date(ms(t)); return `${two(d.getHours())}:${two(d.getMinutes())}`; };
export const clockSeconds = (t) => `${clock(t)}:${two(new Date(ms(t)).getSeconds())}`;

const dayNumber = (d) => Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 86400000);

// An end in words: "19:30" today, "07:30 tomorrow", "07:30 on Friday".
export function untilWords(end, now) {
  const e = new Date(ms(end));
  const days = dayNumber(e) - dayNumber(new Date(ms(now)));
  if (days <= 0) return clock(e);
  if (days === 1) return `${clock(e)} tomorrow`;
  return `${clock(e)} on ${e.toLocaleDateString('en-GB', { weekday: 'long' })}`;
}

// The end of the hard moment in force: set, in the future and at most 48 hours off.
export function hardMomentUntil(dash, now) {
  const text = dash && dash.settings && dash.settings.protection && dash.settings.protection.hard_moment_until;
  if (!text) return null;
  const end = ms(text);
  const left = end - ms(now);
  return Number.isFinite(end) && left > 0 && left <= 48 * 3600000 ? new Date(end) : null;
}

// Names joined in words: "Social, video and games".
export function joinWords(names) {
  const n = names.map((x, i) => (i === 0 ? x.charAt(0).toUpperCase() + x.slice(1) : x.toLowerCase()));
  return n.length < 2 ? n.join('') : `${n.slice(0, -1).join(', ')} and ${n[n.length - 1]}`;
}

export const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
