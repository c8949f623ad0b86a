// The Settings screen's Advanced, Appearance and About tabs, and the
// command-line card at the foot of Advanced. The theme is the page's own
// and never goes through the save flow; everything else does. Command
// lines, folders and versions come from outside and are set as text.
import { el } from './dom.js';
import { commandLine } from './command.js';
import { applyTheme, pageTheme, storeTheme, THEMES } from './pagetheme.js';
import { providerOf, transportLabel } from './resolver.js';
import { choicesFor, cliOf, REFRESH } from './settingchoices.js';
import { alertBox, btn, card, note, row } from './ui.js';
import { edit, selectRow, switchRow } from './settingrows.js';
import { runSetupAgain } from './setup.js';
import { aboutUpdate } from './aboutupdate.js';
import { createModel } from './model.js';
import * as api from './api.js';

// The command-line card: the engine's command line once read (null until
// then) and whether its list is open. The Settings screen follows it.
export const commands = createModel({ cli: null, open: false });

// A port typed that the program would refuse, kept in its field with the
// reason until mended (undefined: none). The Settings screen follows it.
export const portTyped = createModel(undefined);

// The engine's command line, asked once per page life; a failure leaves
// none and the card keeps its stand-in.
let cliAsked = false;
export function loadCli(ctx) {
  if (cliAsked) return;
  cliAsked = true;
  api.commandLine(ctx.call).then((r) => {
    if (r.ok && r.value) commands.update({ cli: r.value });
  });
}

export async function openTerminal(ctx) {
  const r = await api.openTerminal(ctx.call);
  if (!r.ok) ctx.toast('bad', 'Could not open a terminal', r.error);
}

// Opens the list of commands on Settings > Advanced and brings the card
// into view; other screens call this.
export function showCommands(state, ctx) {
  commands.update({ open: true });
  ctx.go('settings', 'advanced');
  const card = document.getElementById('cli');
  if (card) card.scrollIntoView({ behavior: 'smooth', block: 'start' });
}

const RECIPE = [
  'Open Task Scheduler and choose Create Task.',
  'On General, give it a name and tick \u201cRun with highest privileges\u201d.',
  'On Triggers, add Weekly, Monday to Friday, at 09:00.',
];

function commandList(cli) {
  return el('div', { class: 'cli-list', id: 'cli-list' },
    el('p', { class: 'hint', text: "In an administrator terminal, go to Brisel's folder first" }), commandLine(`cd "${cli.folder}"`),
    cli.everyday.map((g) => el('div', { class: 'cli-group' }, el('h4', { text: g.title }),
      (g.commands || []).map((c) => el('div', { class: 'cli-command' }, commandLine(`.\\brisel-svc.exe ${c.line}`), el('span', { class: 'hint', text: c.means }))))),
    el('h4', { text: 'Start a plan at 9 every weekday, with Task Scheduler' }),
    el('ol', { class: 'recipe' }, RECIPE.map((s) => el('li', { text: s })),
      el('li', {}, 'On Actions, add Start a program with the program ', el('code', { text: cli.exe }),
        ' and the arguments ', el('code', { text: '-plan-on Work' }), ' (with the plan\u2019s own name).')),
    el('p', { class: 'hint', text: 'Switching a plan on asks for nothing, so the task needs no password. Switching one off does, which is why a task cannot do it on a machine with a partner.' }),
    el('p', { class: 'hint' }, el('code', { text: '-commands' }), ' lists the same in a terminal; ', el('code', { text: '-h' }),
      ' lists every flag of brisel-svc.exe, including the repair ones.'));
}

export function cliCard(state, ctx) {
  const { cli: read, open } = commands.get();
  const cli = cliOf(read);
  const toggle = () => commands.update({ open: !open });
  return card({ id: 'cli', title: 'Control from scripts and Task Scheduler',
    desc: `Plans, the focus timer, a hard moment, websites and categories all have a command \u2014 for scripts, Task Scheduler and anyone who would rather type. ${cli.rule}` },
  el('div', { class: 'btnrow' }, btn('Open a terminal here', { variant: 'primary', icon: 'window', click: () => openTerminal(ctx) }),
    btn(open ? 'Hide the commands' : 'Show the commands', { icon: 'list', click: toggle })),
  el('p', { class: 'hint', text: 'The terminal opens as an administrator, in Brisel\u2019s folder, with the commands listed. The settings can only be changed by an administrator, so a terminal that is not one can only read them.' }),
  open && commandList(cli));
}

// Why a typed port cannot be saved, as a sentence; '' when it can.
export function portRefusal(text) {
  if (text === '') return 'Type a port from 1 to 65535; an empty port was not saved.';
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1 || n > 65535) return `A port is a whole number from 1 to 65535, so ${text} was not saved.`;
  return '';
}

export function advancedTab(state, ctx, s) {
  const up = s.upstream || {};
  const f = s.filtering || {};
  const l = s.listener || {};
  const p = providerOf(state.catalog, up.provider);
  // A refused port stays in the field with its reason until mended; the
  // saved one is left as it was.
  const typed = portTyped.get();
  const portProblem = typed === undefined ? '' : portRefusal(typed);
  const port = el('input', { type: 'number', min: '1', max: '65535', value: typed === undefined ? String(l.port ?? '') : typed, 'aria-label': 'Port',
    'aria-invalid': portProblem ? 'true' : null, 'aria-describedby': 'port-problem',
    onchange: (e) => {
      const text = e.target.value.trim();
      if (portRefusal(text)) { portTyped.set(text); return; }
      portTyped.set(undefined);
      edit(ctx, (d) => { (d.listener ||= {}).port = Number(text); });
    } });
  const address = el('input', { type: 'text', spellcheck: 'false', value: l.address || '', 'aria-label': 'Address',
    onchange: (e) => edit(ctx, (d) => { (d.listener ||= {}).address = e.target.value.trim(); }) });
  return [
    note('Everything here can quietly stop the filtering working', 'Change these only with a reason.'),
    card({ title: 'How lookups are sent' }, el('div', { class: 'rows' },
      switchRow(ctx, { name: 'Fall back when the upstream cannot be reached', on: !up.no_fallback,
        why: 'First to the other provider\u2019s encrypted resolver, then to plain DNS. Off, a network that blocks the upstream leaves nothing resolving until the failsafe hands DNS back. With the DNS firewall on, the other provider is left out.',
        set: (d, v) => { d.upstream ||= {}; if (v) delete d.upstream.no_fallback; else d.upstream.no_fallback = true; } }))),
    card({ title: 'Blocklist updates' }, el('div', { class: 'rows' },
      selectRow(ctx, { name: 'Check for new versions', why: 'Lists are cached for a day, so a check usually costs nothing.',
        choice: choicesFor(REFRESH, f.refresh_interval, '0s'), set: (d, v) => { (d.filtering ||= {}).refresh_interval = v; } }))),
    card({ title: 'Listener', desc: p ? `Currently reached over ${transportLabel(up.transport)}.` : undefined },
      alertBox('warn', 'Leave these alone unless you know why', 'The adapters are pointed at the loopback address on port 53, so changing either points them at nothing.'),
      el('div', { class: 'rows' }, row({ name: 'Address', control: address }),
        row({ name: 'Port', why: 'Taking over the system\u2019s DNS needs port 53.', control: port })),
      el('p', { class: 'problem', id: 'port-problem', role: 'alert', text: portProblem })),
    cliCard(state, ctx),
  ];
}

function chooseTheme(ctx, word) {
  applyTheme(word);
  storeTheme(word);
  api.setTheme(ctx.call, word);
}

export function appearanceTab(state, ctx) {
  const word = pageTheme.get();
  const current = THEMES.includes(word) ? word : 'system';
  const label = { system: 'System', light: 'Light', dark: 'Dark' };
  return [card({ title: 'Theme' }, el('div', { class: 'rows' }, row({ name: 'Light or dark',
    why: 'System follows Windows. Light and Dark hold the window whatever Windows uses.',
    control: el('div', { class: 'segmented', role: 'group', 'aria-label': 'Theme' }, THEMES.map((t) => el('button', {
      type: 'button', class: `seg${t === current ? ' on' : ''}`, 'aria-pressed': t === current ? 'true' : 'false',
      onclick: () => chooseTheme(ctx, t), text: label[t] }))) })))];
}

export function aboutTab(state, ctx) {
  return [
    card({ title: 'About Brisel', desc: `Version ${state.version || 'unknown'}, made by Brisel (brisel.app).` }, aboutUpdate(state.dash, ctx)),
    card({ title: 'Set Brisel up for a goal', desc: 'Answer the first-run questions again for another goal. The answers only ever add protection.' },
      el('div', { class: 'btnrow' }, btn('Run setup again', { click: () => runSetupAgain(state, ctx) }))),
  ];
}
