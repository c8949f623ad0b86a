// Pausing and the answer to whether this machine is protected: the words
// and choices of the pause panel, and the status every screen shows.
import { clock } from './focuslogic.js';

// A time still to run, as a person says it: "less than a minute", "about
// 25 minutes", "about an hour", "about 5 hours", "about 3 days".
export function aboutWords(msLeft) {
  const m = Math.round(Math.max(0, msLeft) / 60000);
  if (m < 1) return 'less than a minute';
  if (m === 1) return 'about a minute';
  if (m < 50) return `about ${m} minutes`;
  if (m < 90) return 'about an hour';
  const h = Math.round(m / 60);
  if (h < 36) return `about ${h} hours`;
  return `about ${Math.round(h / 24)} days`;
}

// "5 minutes", "1 hour", "8 hours".
export function durationWords(m) {
  if (m % 60 !== 0) return `${m} minute${m === 1 ? '' : 's'}`;
  const h = m / 60;
  return `${h} hour${h === 1 ? '' : 's'}`;
}

// The lengths offered under a longest pause (0: no longest).
export function pauseLengths(max) {
  const usual = [5, 60, 480];
  if (!(max > 0)) return usual;
  const out = usual.filter((m) => m <= max);
  if (!usual.includes(max)) out.push(max);
  return out;
}

// "1 of 2 pauses left today, each up to 30 minutes."
export function pauseCapsLine(p) {
  const parts = [];
  if (p.perDay > 0) parts.push(`${p.left} of ${p.perDay} ${p.perDay === 1 ? 'pause' : 'pauses'} left today`);
  if (p.maxMinutes > 0) parts.push(`each up to ${durationWords(p.maxMinutes)}`);
  if (!parts.length) return '';
  const s = parts.join(', ');
  return `${s[0].toUpperCase()}${s.slice(1)}.`;
}

export const SLOW_HINT = 'Waiting for Windows to allow the change. If no permission prompt is on screen, look for a flashing shield on the taskbar.';

const hhmm = clock;

// Whether the dashboard's settings pause filtering now.
export function pausedUntil(dash, now = new Date()) {
  const until = dash && dash.settings && dash.settings.filtering && dash.settings.filtering.pause_until;
  if (!until) return null;
  const t = new Date(until);
  return Number.isFinite(t.getTime()) && t > now ? t : null;
}

// The protection status of a dashboard: {kind, word, heading, why, action:
// {label, go}} (action 'resume' for the resume button). The first row that
// holds wins.
export function statusOf(dash, { health = null, pausing = null, now = new Date() } = {}) {
  const s = dash.settings || {};
  const svc = dash.service || {};
  const until = pausedUntil(dash, now);
  if (until) {
    const resuming = pausing && pausing.kind === 'resume';
    return {
      kind: 'warn', word: resuming ? 'Resuming' : 'Paused', heading: resuming ? 'Resuming Brisel…' : 'Brisel is paused',
      why: resuming ? (pausing.slow ? SLOW_HINT : 'Saving the change.') : `Nothing is being blocked until ${hhmm(until)}.`,
      action: { label: 'Resume now', go: 'resume' },
    };
  }
  const bad = (heading, why, label, go) => ({ kind: 'bad', word: 'Not protected', heading, why, action: { label, go } });
  if (!svc.installed) return bad('The engine is not installed', 'Nothing is being filtered. Install the service to start.', 'See what is missing', 'enforcement');
  if (!svc.running) return bad('The engine is not running', `The service is ${svc.state}, so nothing is being filtered.`, 'See what is missing', 'enforcement');
  if (s.filtering && s.filtering.enabled === false) return bad('Filtering is turned off', 'Brisel is resolving names but blocking nothing.', 'Turn it back on', 'websites');
  if (!(s.system_dns && s.system_dns.apply)) {
    return bad('Brisel is not this machine\'s resolver', 'Every list here is loaded and none of it is reached, because this machine asks somebody else.', 'Fix this', 'settings');
  }
  if ((dash.warnings || []).some((w) => String(w).includes('not pointed at it'))) {
    return bad('Nothing is being filtered', 'The settings ask Brisel to be this machine\'s resolver, but the network adapters are not pointed at it.', 'Check the machine', 'enforcement');
  }
  const gaps = health && health.gaps ? health.gaps : 0;
  if (gaps > 0) {
    return {
      kind: 'warn', word: 'Needs attention',
      heading: `${gaps} ${gaps === 1 ? 'protection is' : 'protections are'} not in force`,
      why: 'Configured here, and the machine is not doing it.', action: { label: 'See which', go: 'enforcement' },
    };
  }
  const n = (dash.groups || []).filter((g) => g.enabled || g.scheduled).length;
  const why = 'Brisel is this machine\'s resolver, so every lookup goes through it.';
  return {
    kind: 'ok', word: 'Protected', heading: `Filtering ${n} blocklist ${n === 1 ? 'group' : 'groups'}`,
    why: health ? why : `${why.slice(0, -1)}. No full check has been run this session.`,
    action: health ? { label: 'What is enforced', go: 'enforcement' } : { label: 'Run a full check', go: 'enforcement' },
  };
}

// The engine pill at the foot of the sidebar.
export function pillOf(dash, { health = null, now = new Date() } = {}) {
  if (!dash) return { kind: 'none', heading: 'Engine', line: 'checking…' };
  const s = dash.settings || {};
  const svc = dash.service || {};
  const paused = !!pausedUntil(dash, now);
  let kind = 'ok';
  if (!svc.installed || !svc.running) kind = 'bad';
  else if (paused || (s.filtering && s.filtering.enabled === false) || !(s.system_dns && s.system_dns.apply) || (health && health.gaps > 0)) kind = 'warn';
  const heading = svc.installed ? `Engine ${svc.state}` : 'Engine not installed';
  let line;
  if (paused) line = 'paused · nothing blocked';
  else {
    const ss = s.safe_search || {};
    const word = !ss.enabled ? 'off' : (ss.youtube && ss.youtube !== 'off' ? 'on + YouTube' : 'on');
    line = `${s.filtering && s.filtering.enabled === false ? 'filtering off' : 'filtering on'} · safe search ${word}`;
  }
  return { kind, heading, line };
}
