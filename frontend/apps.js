// The Apps screen: programs kept off the network or from starting, the
// recovery-tools switch, and what the firewall and the registry enforce
// now. Entries are checked by the engine before they enter the draft and
// saved by the save flow. Program names and paths are set as text only.
import { el } from './dom.js';
import { icon } from './icons.js';
import { addAppRule, enabled, methodsOf, section, withMethod } from './blockrules.js';
import { adding, browse, createMachineRecord, edit, item, loadRecord, noteWithHint, placeholder, screenHead, shown, waiting } from './blockscreen.js';
import { closePickers, programLists, programPickers, submitOnEnter } from './pickers.js';
import { redrawOn } from './model.js';
import { alertBox, badge, btn, card, confirmAction, emptyState, held, row, switchEl } from './ui.js';
import * as api from './api.js';

const ROOT = 'apps-screen';
const CONFIRM = 'needs the confirmation below';
const lowerIn = (list, exe) => (list || []).some((n) => String(n).toLowerCase() === String(exe || '').toLowerCase());

// What the firewall and the registry hold for the program blocks, and
// which programs cannot be blocked or need the confirmation.
export const appsRecord = createMachineRecord(api.apps);

const follow = redrawOn([appsRecord, programLists], () => document.getElementById(ROOT) !== null);

// Fetches the Apps record as the screen opens (closing any open picker's
// stale list) and after a save changed the program blocks.
export function loadApps(state, ctx) {
  loadRecord(state, ctx, { record: appsRecord, sectionKey: 'apps', rootId: ROOT, opened: closePickers });
}

const addApp = (state, ctx, text) => adding(state, ctx, addAppRule, text);

// The Apps screen's own pick description: picking blocks the full path.
export function appPick(state, ctx) {
  return {
    verb: 'Block', listed: (shown(state).apps?.rules || []).map((r) => r.exe), strict: false,
    add: async (prog) => { if (await addApp(state, ctx, prog.path)) ctx.saver.markDirty(); },
  };
}

function methodBox(ctx, i, rule, method, label, disabled) {
  const box = el('input', { type: 'checkbox', disabled,
    onchange: (e) => edit(ctx, (d) => { d.apps.rules[i].methods = withMethod(d.apps.rules[i], method, e.target.checked); }) });
  box.checked = methodsOf(rule).includes(method);
  return el('label', { class: `check${disabled ? ' disabled' : ''}` }, box, el('span', { text: label }));
}

function ruleItem(ctx, rec, rule, i, confirmed) {
  const exe = rule.exe || '(no name)';
  const remove = async () => {
    if (await confirmAction(`Stop blocking ${rule.exe}?`, 'Unblocking weakens protection, so an unblock delay \u2014 if one is set \u2014 holds it back for its full length.', { confirm: 'Stop blocking' }))
      edit(ctx, (d) => d.apps.rules.splice(i, 1));
  };
  return item(exe, [
    rule.path && { text: rule.path, cls: 'hint path' },
    !rule.path && { text: 'No path, so only a launch block is possible \u2014 a firewall rule needs one.', cls: 'hint' },
    el('div', { class: 'checks' }, methodBox(ctx, i, rule, 'network', 'No network', !rule.path), methodBox(ctx, i, rule, 'launch', 'Cannot launch')),
  ], [lowerIn(rec.critical, rule.exe) && badge('cannot be blocked', 'bad', 'ban'),
    !confirmed && lowerIn(rec.needsConfirmation, rule.exe) && badge(CONFIRM, 'warn')],
  el('button', { type: 'button', class: 'icon-btn', title: `Stop blocking ${rule.exe}`, 'aria-label': `Stop blocking ${rule.exe}`, onclick: remove }, icon('trash', 16)));
}

function blockedCard(state, ctx, apps) {
  const rules = apps.rules || [];
  const field = el('input', { type: 'text', id: 'app-entry', 'aria-label': 'Program to block', spellcheck: 'false',
    placeholder: 'C:\\Games\\Game\\game.exe  or  game.exe',
    onkeydown: submitOnEnter((t) => addApp(state, ctx, t), ctx) });
  const foot = [el('div', { class: 'inline-form' }, field,
    btn('Browse\u2026', { variant: 'primary', icon: 'folder', click: () => browse(state, ctx, api.browseForExecutable, addAppRule) })),
  el('p', { class: 'hint', text: 'Browse for a program, or type a path or a bare name and press Enter. A bare name blocks every copy on this machine.' })];
  const pick = appPick(state, ctx);
  return card({ title: 'Blocked applications', id: 'apps-blocked', foot,
    desc: enabled(apps) ? 'A network block still lets the program run offline, which is usually what \u201cno online play\u201d means.'
      : 'Blocking is switched off, so none of these are in force. The list is kept.' },
  rules.length ? el('div', { class: 'items', id: 'app-rules' }, rules.map((r, i) => ruleItem(ctx, appsRecord.get().value, r, i, !!apps.confirm_recovery_tools)))
    : emptyState({ glyph: 'package', inline: true, title: 'No applications blocked', why: 'Add one by path below, or pick from what is running or installed.' }),
  programPickers(state, ctx, pick));
}

function recoveryCard(ctx, apps) {
  const label = 'Allow blocking Command Prompt, PowerShell, Registry Editor and Task Manager';
  return card({ title: 'Recovery tools' }, el('div', { class: 'rows' }, row({ name: label,
    why: 'Reasonable on someone else\u2019s account. It is also how a person locks themselves out of undoing any of this, so it is a deliberate switch.',
    control: switchEl(apps.confirm_recovery_tools, { label, change: (e) => edit(ctx, (d) => { section(d, 'apps').confirm_recovery_tools = e.target.checked; }) }) })));
}

const mark = (on) => (on ? held() : el('span', { class: 'muted', text: '\u2014' }));

function inForceCard(rec) {
  const rows = rec.inForce || [];
  return card({ title: 'In force on this machine', id: 'apps-in-force', desc: 'Read from the firewall and the registry, not from the list above, so a block removed by hand shows as gone.' },
    rows.length ? el('table', { class: 'table' },
      el('thead', {}, el('tr', {}, ['Executable', 'Network', 'Launch', 'Set by'].map((h) => el('th', { text: h })))),
      el('tbody', {}, rows.map((r) => el('tr', {}, el('td', {}, el('code', { text: r.exe })), el('td', {}, mark(r.network)), el('td', {}, mark(r.launch)),
        el('td', {}, r.ours ? badge('Brisel', 'ok') : badge('something else', 'warn'))))))
      : emptyState({ glyph: 'check', inline: true, title: 'Nothing is blocked on this machine.' }));
}

export function appsView(state, ctx) {
  loadApps(state, ctx);
  follow(ctx.render);
  if (waiting(appsRecord)) return placeholder(ROOT);
  const { value: rec, error } = appsRecord.get();
  if (!rec) {
    return el('div', { class: 'stack', id: ROOT },
      alertBox('bad', 'The application-block state could not be read', error || 'Reading the firewall and the registry failed.'));
  }
  const apps = shown(state).apps || { enabled: true, rules: [] };
  return el('div', { class: 'stack', id: ROOT },
    screenHead(ctx, 'Stop a program reaching the network, or stop it opening at all', 'apps', enabled(apps)),
    rec.warning && alertBox('warn', rec.warning, ''),
    noteWithHint('A launch block matches the file name', 'not the folder, so blocking chrome.exe blocks every copy on this machine \u2014 including one dropped in a Downloads folder. That is useful and blunt in equal measure.',
      'Windows, and Brisel\u2019s own programs, can never be blocked.'),
    blockedCard(state, ctx, apps), recoveryCard(ctx, apps), inForceCard(rec));
}
