// The dashboard's focus card, apart from the focus timer screen so that
// the dashboard does not carry that screen's code.
// Thread safety: the page's one thread.
import { el } from './dom.js';
import { btn, card } from './ui.js';
import { clock, focusNow, joinWords } from './focuslogic.js';
import { keepTicking, planOf } from './focustick.js';

// The dashboard's card while a session runs; none otherwise.
export function focusCard(state, ctx) {
  const p = focusNow(planOf(state.dash), Date.now());
  if (!p) return null;
  keepTicking(planOf(state.dash), ctx, p, null);
  const left = Math.max(1, Math.ceil((Date.parse(p.to) - Date.now()) / 60000));
  const work = p.kind === 'work';
  const groups = (state.dash.focus.groups || []).map((id) => ((state.dash.groups || []).find((g) => g.id === id) || { name: id }).name);
  const title = work ? `Focus — block ${p.round} of ${state.dash.focus.rounds}` : `Focus — ${p.kind === 'long_break' ? 'long break' : 'break'}`;
  const after = work ? ` ${joinWords(groups)} held until ${clock(p.to)}.` : ` Back to work at ${clock(p.to)}.`;
  return card({ title, id: 'focus-card' }, el('p', { text: `${left} ${left === 1 ? 'minute' : 'minutes'} left.${after}` }),
    btn('Open timer', { icon: 'timer', click: () => ctx.go('focus') }));
}
