// The dashboard's top: the protection banner and the pause panel. The
// figures, the chart and the lists join them with the dashboard's own data.
import { el } from './dom.js';
import { icon } from './icons.js';
import { durationWords, pauseCapsLine, pauseLengths, pausedUntil, SLOW_HINT, statusOf } from './pause.js';
import { badge, btn, card } from './ui.js';
import { focusCard } from './focus.js';
import { hardMomentCard } from './hardmoment.js';

function hero(status, { resume, go, pausing }) {
  const action = status.action.go === 'resume'
    ? btn(pausing && pausing.kind === 'resume' ? 'Resuming…' : 'Resume now', { variant: 'primary', icon: 'play', busy: pausing && pausing.kind === 'resume', disabled: !!pausing, click: resume })
    : btn(status.action.label, { icon: 'arrowRight', click: () => go(status.action.go) });
  return el('section', { class: `hero ${status.kind}`, id: 'hero' },
    el('span', { class: 'hero-word' }, icon(status.kind === 'ok' ? 'check' : 'alert', 16), el('span', { text: status.word })),
    el('h2', { text: status.heading }), el('p', { text: status.why }), action);
}

const DESC = 'A pause lets websites, apps, ads and time limits through, and always ends by itself. Malware and scam protection stays on (switch that off under Websites, Malware & scams). With an unblock delay, a pause waits too.';

function pauseCard(dash, { pause, resume, go, pausing }) {
  const slow = pausing && pausing.slow ? el('p', { class: 'hint slow', text: SLOW_HINT }) : null;
  const until = pausedUntil(dash);
  if (until) {
    return card({ title: 'Brisel is paused' },
      el('p', { text: `Websites, apps, ads and time limits are all let through until ${until.toLocaleTimeString()}. Malware and scam sites, imitations of real sites and remote-access programs stay blocked.` }),
      btn(pausing && pausing.kind === 'resume' ? 'Resuming…' : 'Resume now', { variant: 'primary', icon: 'play', busy: pausing && pausing.kind === 'resume', disabled: !!pausing, click: resume }), slow);
  }
  const p = dash.pauses || {};
  if (p.limited && p.left <= 0) {
    return card({ title: 'Pause Brisel', desc: DESC, actions: badge('none left') },
      el('p', { text: `All ${p.perDay} of today's pauses are used. They come back at midnight.` }));
  }
  const lengths = pauseLengths(p.maxMinutes || 0);
  const buttons = lengths.map((m, i) => btn(pausing && pausing.minutes === m ? 'Pausing…' : durationWords(m), {
    icon: i === 0 ? 'pause' : undefined, busy: pausing && pausing.minutes === m, disabled: !!pausing, click: () => pause(m),
  }));
  return card({ title: 'Pause Brisel', desc: DESC },
    el('div', { class: 'btnrow' }, buttons),
    p.limited && el('p', { class: 'hint', text: pauseCapsLine(p) }),
    el('p', { class: 'hint' }, 'Only one website needed? ',
      btn('Allow it for a while', { size: 'small', click: () => go('websites:rules') }), ' instead of opening everything.'),
    slow);
}

export function dashboardView(state, actions) {
  const ctx = { ...actions, pausing: state.pausing };
  return [hero(statusOf(state.dash, { health: state.health, pausing: state.pausing }), ctx), focusCard(state, actions),
    hardMomentCard(state, actions), pauseCard(state.dash, ctx)];
}
