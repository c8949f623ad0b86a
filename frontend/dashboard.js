// The dashboard: the protection banner, the notices (a new version, the
// maker's messages, the feedback request), the record's warnings, the
// figures, the chart and the league tables, then the pause panel beside the
// blocklist groups.
import { el, sentence } from './dom.js';
import { icon } from './icons.js';
import { durationWords, pauseCapsLine, pauseLengths, pausedUntil, SLOW_HINT, statusOf } from './pause.js';
import { alertBox, badge, btn, card } from './ui.js';
import { focusCard } from './focuscard.js';
import { clock } from './focuslogic.js';
import { hardMomentCard } from './hardmoment.js';
import { shownWarnings } from './figures.js';
import { activityChart, countingOff, figures, groupsCard, leagueTables } from './dashstats.js';
import { heldReport } from './healthreport.js';
import { feedbackRequest, makerMessages, messages, versionNotice } from './dashnotices.js';
import { updates } from './updatedata.js';
import { redrawOn } from './model.js';
import { pausing as pausingNow } from './pausing.js';
import { logAction, logFilter } from './activityfilter.js';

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
      el('p', { text: `Websites, apps, ads and time limits are all let through until ${clock(until)}. Malware and scam sites, imitations of real sites and remote-access programs stay blocked.` }),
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

// Opens the activity list on a figure card's filter, with no text filter.
const openActivity = (go) => (filter) => {
  logAction.set(filter);
  logFilter.set('');
  go('activity');
};

// The dashboard is drawn again when its notices change while it shows (the
// frame itself follows the health report and the engine's record).
const follow = redrawOn([updates, messages, pausingNow], () => document.getElementById('hero') !== null);

export function dashboardView(state, actions) {
  follow(actions.render);
  const ctx = { ...actions, pausing: pausingNow.get() };
  const dash = state.dash;
  const counting = !(dash.settings && dash.settings.statistics && dash.settings.statistics.enabled === false);
  const bottom = el('div', { class: 'cols even' }, pauseCard(dash, ctx), groupsCard(dash, actions.go));
  return [
    hero(statusOf(dash, { health: heldReport(), pausing: ctx.pausing }), ctx),
    focusCard(state, actions), hardMomentCard(state, actions),
    versionNotice(dash, actions), makerMessages(actions), feedbackRequest(state, actions),
    shownWarnings(dash).map((w) => alertBox('warn', sentence(w), '')),
    counting ? [
      figures(dash, openActivity(actions.go)),
      card({ title: 'Activity', desc: 'Queries and blocks per hour, over the last day.', id: 'chart' }, activityChart(dash.activity, actions.render)),
      leagueTables(dash),
    ] : countingOff(actions.go),
    bottom,
  ];
}
