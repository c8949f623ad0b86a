// The hard moment: the dashboard's card and the dialog that starts or
// lengthens one. The dialog stays open on a failure so the choice is not
// lost; on success the calm page opens.
import { el } from './dom.js';
import { icon } from './icons.js';
import { btn, card } from './ui.js';
import { HARD_CHOICES, hardMomentUntil, untilWords } from './focuslogic.js';
import * as api from './api.js';

const WHAT_HAPPENS = Object.freeze([
  'Adult, dating and gambling sites are blocked, on top of everything else.',
  'Sites you have allowed, and any pause, stop counting. Schedules count as always on.',
  'Nothing ends it early — not your password, not your partner. Anything that loosens protection waits until it is over.',
]);

function choices(picked, pick) {
  return el('div', { class: 'hm-choices', role: 'radiogroup', 'aria-label': 'How long' }, HARD_CHOICES.map((c) => el('button', {
    type: 'button', role: 'radio', class: `hm-choice${c.hours === picked ? ' on' : ''}`, 'aria-checked': c.hours === picked ? 'true' : 'false',
    'data-hours': c.hours, onclick: () => pick(c.hours),
  }, el('strong', { text: c.label }), el('span', { class: 'hint', text: c.line }))));
}

// Opens the dialog; `ctx` gives call, reload and go.
export function openHardMoment(state, ctx) {
  const d = document.getElementById('dialog');
  if (!d) return;
  const until = hardMomentUntil(state.dash, Date.now());
  let hours = 1;
  let busy = false;
  let problem = '';
  const body = el('form', { method: 'dialog', class: 'dialog-body hm-dialog' });
  const draw = () => body.replaceChildren(
    el('span', { class: 'dialog-mark info' }, icon('lock', 20)),
    el('h2', { text: until ? `A hard moment is on until ${untilWords(until, Date.now())}` : 'Having a hard moment?' }),
    el('p', { text: until ? 'You can add more time. Nothing makes it shorter.' : 'For a while, Brisel makes itself as strict as it can be. How long?' }),
    choices(hours, (h) => { hours = h; draw(); }),
    el('ul', { class: 'hm-what' }, WHAT_HAPPENS.map((t) => el('li', { text: t }))),
    el('p', { class: 'problem', role: 'alert', text: problem }),
    el('div', { class: 'btnrow' }, btn('Cancel', { click: () => d.close() }),
      btn(until ? 'Add the time' : 'Lock it down', { variant: 'primary', busy, click: lock })));
  async function lock() {
    busy = true;
    problem = '';
    draw();
    const r = await api.startHardMoment(ctx.call, hours);
    busy = false;
    if (r.ok && r.value && r.value.ok) {
      d.close();
      await ctx.reload();
      // Already on the calm page (time added from the tray), the reload drew
      // it with the new end; going there again would rebuild the wave.
      if (state.view !== 'calm') ctx.go('calm');
      return;
    }
    problem = (r.ok ? r.value && r.value.error : r.error) || 'It did not start. Try again.';
    draw();
  }
  draw();
  d.replaceChildren(body);
  d.showModal();
}

// The dashboard's card: what a running hard moment means, or the way to start one.
export function hardMomentCard(state, ctx) {
  const until = hardMomentUntil(state.dash, Date.now());
  if (until) {
    return card({ title: `Hard moment until ${untilWords(until, Date.now())}`, id: 'hard-moment-card' },
      el('p', { text: 'Everything risky is blocked and nothing can end it early. Anything that loosens protection waits until it is over.' }),
      btn('Breathe', { icon: 'activity', click: () => ctx.go('calm') }));
  }
  return card({ title: 'Having a hard moment?', id: 'hard-moment-card' },
    el('p', { text: 'One button makes Brisel as strict as it can be for a while, so you are not holding the line on your own.' }),
    btn('Hard moment', { variant: 'primary', icon: 'lock', click: () => openHardMoment(state, ctx) }));
}
