// First-run setup's choices: what is preselected, what a pick does, and
// the answers sent. Pure, so the rules are tested without a page.

// Every question's preselected answer: a copy of a multi-choice question's
// defaults, a single-choice one's default (empty when it has none).
export function preselect(questions) {
  const picks = {};
  for (const q of questions || []) picks[q.key] = q.multi ? [...(q.defaults || [])] : (q.default || '');
  return picks;
}

// A pick: a single choice is replaced; a multi choice is added when absent
// and removed when present, keeping the order values were first picked.
export function pick(picks, q, value) {
  const next = { ...picks };
  if (!q.multi) { next[q.key] = value; return next; }
  const list = Array.isArray(picks[q.key]) ? picks[q.key] : [];
  next[q.key] = list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
  return next;
}

export function chosen(picks, q, value) {
  const c = picks[q.key];
  return Array.isArray(c) ? c.includes(value) : c === value;
}

export function answersOf(picks) {
  const list = (v) => (Array.isArray(v) ? [...v] : []);
  return { goals: list(picks.goals), undo: picks.undo || 'none', remote: list(picks.remote) };
}

export const setupSubtitle = (n) => `${n} question${n === 1 ? '' : 's'} · about a minute`;
