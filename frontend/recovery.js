// The Recovery screen: what the last health report finds broken, the
// support report, and the engine commands that put the machine back. They
// are commands on purpose: a window that has stopped working is no use,
// and a person locked out should not find the undo inside what locks them.
import { el } from './dom.js';
import { commandLine } from './command.js';
import { gapsOf, hatchesFor, SUPPORT_ADDRESS } from './hatches.js';
import { alertBox, btn, card, note } from './ui.js';
import { heldReport, healthReport } from './healthreport.js';
import { createModel, redrawOn } from './model.js';
import * as api from './api.js';


const REPORT_HINT = 'The report is a text file saved to your desktop. It says what Brisel is doing on this computer. It holds no passwords and no browsing history, and it counts the block lists rather than copying them — but its health checks and log lines may still name folders or programs, so read it before you send it.';

function gapsAlert(ctx) {
  const g = gapsOf(heldReport());
  if (!g) return null;
  return alertBox('warn', g.title, '', { actions: [el('ul', { class: 'reasons' }, g.lines.map((l) => el('li', { text: l }))),
    el('div', { class: 'btnrow' }, btn('See the details', { click: () => ctx.go('enforcement') }))] });
}

// Whether a support report is being saved; the screen follows it.
const savingReport = createModel(false);

async function saveReport(ctx) {
  savingReport.set(true);
  const r = await api.saveSupportReport(ctx.call);
  savingReport.set(false);
  if (r.ok) ctx.toast('ok', 'Support report saved', `${r.value} — attach it to an email to ${SUPPORT_ADDRESS}.`);
  else ctx.toast('bad', 'The report could not be saved', r.error);
}

async function emailSupport(ctx) {
  const r = await api.openWebPage(ctx.call, 'support-email');
  if (!r.ok) ctx.toast('warn', 'Could not open your email', `Write to ${SUPPORT_ADDRESS} from any email program.`);
}

function supportCard(ctx) {
  const saving = savingReport.get();
  return card({ title: 'Get help', desc: `Write to ${SUPPORT_ADDRESS} and attach a support report, so we can see what Brisel is doing here.` },
    el('p', { class: 'hint', text: REPORT_HINT }),
    el('div', { class: 'btnrow' },
      btn(saving ? 'Saving…' : 'Save a support report', { variant: 'primary', busy: saving, click: () => saveReport(ctx) }),
      btn('Email support', { click: () => emailSupport(ctx) })));
}

const hatchCard = (h) => card({ title: h.title, desc: h.when, id: `hatch-${h.id}` },
  commandLine(h.command), el('p', { class: 'hint', text: h.hint }));

const follow = redrawOn([healthReport, savingReport], () => document.getElementById('recovery') !== null);

export function recoveryView(state, ctx) {
  follow(ctx.render);
  return el('div', { class: 'stack', id: 'recovery' },
    gapsAlert(ctx),
    supportCard(ctx),
    note('These need a command prompt, and that is deliberate',
      'Every one of them puts back something Brisel changed about this machine. A button in a window that has stopped working is no use, and a person locked out by the password should not find the undo button inside the thing it unlocks.'),
    el('div', { class: 'hatches' }, hatchesFor(state.hasWebFilter).map(hatchCard)),
    card({ title: 'Where to run these' },
      el('p', { text: 'Press the Start button, type “cmd”, and choose “Run as administrator” for the three that need it. The engine lives here:' }),
      commandLine('C:\\Program Files\\Brisel\\brisel-svc.exe'),
      el('p', { class: 'hint', text: 'If Brisel has already been uninstalled, the binary is gone with it — and so is everything it changed, because the uninstaller undoes all four of these on the way out.' })));
}

export const recoveryHead = () => ({ title: 'Recovery', subtitle: 'Putting this machine back, when something Brisel changed is in the way' });
