// A new version: the dashboard's notice, the update button's words while
// it downloads and installs, and the install itself through the bound
// InstallUpdate, whose progress is read every 500 ms from UpdateDownload.
// The version the person said "Not now" to is remembered, so the notice
// comes back only when a newer one is announced. What is known of it lives
// in its model (updatedata.js); the pure parts here read the model's value.
import { el } from './dom.js';
import { updates } from './updatedata.js';
import { keyNeeded, PASSWORD_KEY } from './save.js';
import { alertBox, btn } from './ui.js';
import * as api from './api.js';

export const DISMISSED_KEY = 'brisel.update.dismissed';
export const DOWNLOAD_FAILED = 'The download did not finish. Check that this computer is online, and try again.';
const MB = 1048576;

// The update button's words while an install runs.
export function buttonWords(d) {
  if (d && d.installing) return 'Installing…';
  const done = Number(d && d.done) || 0, total = Number(d && d.total) || 0;
  if (total > 0) return `Downloading… ${Math.floor((done * 100) / total)}%`;
  if (done > 0) return `Downloading… ${(done / MB).toFixed(1)} MB`;
  return 'Downloading…';
}

export function progressSentence(version, d) {
  return d && d.installing
    ? `Installing Brisel ${version}. Brisel closes and opens again on the new version in a moment.`
    : `Downloading Brisel ${version}. Windows will then ask for permission to install it.`;
}

// How an install ended, from the bound call's answer: {version, kind, text}
// with kind installed, declined, password or error.
export function outcomeOf(r, version, key = PASSWORD_KEY) {
  const v = r && r.ok ? r.value || {} : null;
  const out = (kind, text) => ({ version, kind, text });
  if (!v) return out('error', DOWNLOAD_FAILED);
  if (v.installed) return out('installed', `Brisel ${version} is installed. Close this window and open Brisel again to use it.`);
  if (v.declined) return out('declined', 'Nothing was installed: the Windows permission prompt was declined. The download is kept, so trying again goes straight to the prompt.');
  if (v.wrongPassword) return out('password', `${key.wrong}. Nothing was installed.`);
  if (v.needsPassword) return out('password', `${key.missing}. Nothing was installed.`);
  return out('error', v.error || DOWNLOAD_FAILED);
}

// The notice shows for a newer version that was not put away with "Not now".
export const noticeShown = (update, dismissed) => !!(update && update.available && update.latest && update.latest !== dismissed);

// The last install's outcome, only while it is about the newest version.
export const outcomeFor = (known) => (known.updateOutcome && known.update && known.updateOutcome.version === known.update.latest
  ? known.updateOutcome : null);

// Installs the newest version. settings: the engine's, for which key is
// asked; `ui` gives call, ask(title, body, opts) -> typed text or
// undefined, toast and, for tests, every (ms). Its followers redraw.
export async function installUpdate(settings, ui) {
  const { update: u, installingUpdate, updateNeedsKey } = updates.get();
  if (!u || !u.canInstall || installingUpdate) return;
  const version = u.latest;
  const key = keyNeeded(settings) || PASSWORD_KEY;
  let password = '';
  if (u.needsPassword || updateNeedsKey) {
    const typed = await ui.ask(`Update to Brisel ${version}`,
      key.kind === 'partner' ? key.why
        : 'Updating turns protection off for a moment while Brisel is replaced, so it needs the settings password.',
      { confirm: 'Update', label: key.label, code: key.code });
    if (typed === undefined) return;
    password = typed;
  }
  updates.update({ installingUpdate: true, updateDownload: null, updateOutcome: null });
  const timer = setInterval(async () => {
    const d = await api.updateDownload(ui.call);
    if (d.ok && updates.get().installingUpdate) updates.update({ updateDownload: d.value });
  }, ui.every || 500);
  const r = await api.installUpdate(ui.call, version, password);
  clearInterval(timer);
  const outcome = outcomeOf(r, version, key);
  const wrongKey = outcome.kind === 'password';
  if (wrongKey) ui.toast('bad', outcome.text, 'Nothing was installed. Update again to try once more.');
  updates.update({ installingUpdate: false, updateOutcome: outcome, ...(wrongKey ? { updateNeedsKey: true } : {}) });
}

// The dashboard's notice of a new version, or null; known: the update
// model's value.
export function updateNotice(known, { install, download, dismiss }) {
  const u = known.update;
  if (!noticeShown(u, known.updateDismissed)) return null;
  const busy = !!known.installingUpdate;
  const outcome = outcomeFor(known);
  const failed = outcome && outcome.kind === 'error';
  // Once this version is installed there is nothing left to install here.
  const installable = u.canInstall && !(outcome && outcome.kind === 'installed');
  const body = busy ? progressSentence(u.latest, known.updateDownload)
    : `Released ${u.released || 'recently'}. ${u.canInstall
      ? '"Update now" downloads it and installs it here; your settings and password stay.'
      : 'Download it from the website and install it over this version; your settings and password stay.'}`;
  const buttons = [
    installable && btn(busy ? buttonWords(known.updateDownload) : 'Update now', { variant: 'primary', icon: 'arrowDown', busy, click: install }),
    installable && failed && btn('Download from the website', { click: download }),
    !u.canInstall && btn('Download', { variant: 'primary', click: download }),
    btn(outcome && outcome.kind === 'installed' ? 'Dismiss' : 'Not now', { disabled: busy, click: dismiss }),
  ];
  return alertBox('info', `Brisel ${u.latest} is available`, body, {
    actions: [outcome && el('p', { class: `outcome${outcome.kind === 'error' || outcome.kind === 'password' ? ' problem' : ''}`, id: 'update-outcome', text: outcome.text }),
      el('div', { class: 'btnrow' }, buttons)],
  });
}

// The sidebar's mark of a new version: " · update available", opening
// where it is installed; nothing when none is known.
export function updateMark(open) {
  const { update } = updates.get();
  if (!update || !update.available) return null;
  return [' · ', el('button', { type: 'button', class: 'update-link no-drag', onclick: open }, el('span', { text: 'update available' }))];
}
