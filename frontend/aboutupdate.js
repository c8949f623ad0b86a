// The update part of Settings > About: its status line, its buttons and
// checking now. The About card itself belongs to the Settings screen, which
// places what aboutUpdate gives it.
import { el } from './dom.js';
import { alertBox, askPassword, btn } from './ui.js';
import { openPage } from './dashnotices.js';
import { buttonWords, installUpdate, outcomeFor, progressSentence } from './update.js';
import { updates } from './updatedata.js';
import * as api from './api.js';

export const CHECK_FAILED = "The maker's site could not be reached. Make sure this computer is online, then try again.";

// The status line, the first that applies: {text, fault}; known: the
// update model's value.
export function aboutStatus(known) {
  const u = known.update;
  const outcome = outcomeFor(known);
  if (known.checkingUpdate) return { text: 'Checking for a new version…', fault: false };
  if (known.updateError) return { text: known.updateError, fault: true };
  if (outcome) return { text: outcome.text, fault: outcome.kind === 'error' || outcome.kind === 'password' };
  if (known.installingUpdate && u) return { text: progressSentence(u.latest, known.updateDownload), fault: false };
  const when = u && u.released ? `, released ${u.released},` : '';
  if (u && u.available && u.canInstall) {
    return { text: `Brisel ${u.latest}${when} is available. Updating installs it here and opens Brisel again; your settings and password are kept.`, fault: false };
  }
  if (u && u.available) {
    return { text: `Brisel ${u.latest}${when} is available. Install it over this version; your settings and password are kept.`, fault: false };
  }
  // Up to date only against a release someone has actually seen: a check
  // that answered now, or a release note the engine fetched.
  if ((u && u.latest) || known.updateChecked) return { text: "You're up to date.", fault: false };
  return { text: 'Brisel checks for a new version once a day. You can check now.', fault: false };
}

// Asks the maker's site now; ignored while a check runs.
export async function checkNow(ctx) {
  if (updates.get().checkingUpdate) return;
  updates.update({ checkingUpdate: true, updateError: null });
  const r = await api.checkForUpdates(ctx.call);
  updates.update(r.ok ? { update: r.value, updateChecked: true, checkingUpdate: false }
    : { updateError: CHECK_FAILED, checkingUpdate: false });
}

// dash: the engine's record, for which key an install asks.
export function aboutUpdate(dash, ctx) {
  const known = updates.get();
  const u = known.update;
  const available = !!(u && u.available);
  const outcome = outcomeFor(known);
  const installable = available && u.canInstall && !(outcome && outcome.kind === 'installed');
  const busy = !!known.installingUpdate;
  const status = aboutStatus(known);
  const install = () => installUpdate(dash && dash.settings, { call: ctx.call, ask: askPassword, toast: ctx.toast });
  return el('div', { class: 'about-update', id: 'about-update' },
    status.fault ? alertBox('bad', status.text, '') : el('p', { class: 'hint', text: status.text }),
    el('div', { class: 'btnrow' },
      installable && btn(busy ? buttonWords(known.updateDownload) : `Update to Brisel ${u.latest}`, { variant: 'primary', busy, click: install }),
      installable && outcome && outcome.kind === 'error' && btn('Download from the website', { click: () => openPage(ctx, 'download') }),
      available && !u.canInstall && btn(`Download Brisel ${u.latest}`, { variant: 'primary', click: () => openPage(ctx, 'download') }),
      btn(known.checkingUpdate ? 'Checking…' : 'Check for updates', { variant: available ? 'ghost' : 'primary', disabled: known.checkingUpdate, click: () => checkNow(ctx) }),
      btn('Send feedback', { click: () => openPage(ctx, 'feedback') })));
}
