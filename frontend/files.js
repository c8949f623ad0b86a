// The Files screen: folders and files denied to standard users or to
// everyone, each beside what the access lists hold now, and the folders
// that can never be denied. Entries are checked by the engine before they
// enter the draft and saved by the save flow. Paths are set as text only.
import { el } from './dom.js';
import { icon } from './icons.js';
import { addPathRule, enabled, lastElement, pathStatus } from './blockrules.js';
import { adding, browse, createMachineRecord, edit, item, loadRecord, noteWithHint, placeholder, screenHead, shown, waiting } from './blockscreen.js';
import { redrawOn } from './model.js';
import { select } from './websites.js';
import { submitOnEnter } from './pickers.js';
import { alertBox, badge, btn, card, confirmAction, emptyState } from './ui.js';
import * as api from './api.js';

const ROOT = 'files-screen';
const AUDIENCES = Object.freeze({ everyone: 'everyone, including administrators', users: 'standard users (not administrators)' });

// What the access lists hold for the path blocks, the audiences a block
// may be denied to, and the folders that can never be denied.
export const pathsRecord = createMachineRecord(api.paths);

const follow = redrawOn([pathsRecord], () => document.getElementById(ROOT) !== null);

export function loadPaths(state, ctx) {
  loadRecord(state, ctx, { record: pathsRecord, sectionKey: 'paths', rootId: ROOT });
}

function ruleItem(ctx, rec, rule, i) {
  const status = pathStatus(rec.inForce, rule.path);
  const audiences = rec.audiences?.length ? rec.audiences : ['users', 'everyone'];
  const remove = async () => {
    if (await confirmAction('Restore access?', 'The permissions recorded before the block was applied are put back exactly. This weakens protection, so an unblock delay holds it back.', { confirm: 'Restore access' }))
      edit(ctx, (d) => d.paths.rules.splice(i, 1));
  };
  const denied = el('label', { class: 'denied-to' }, el('span', { class: 'hint', text: 'Denied to' }),
    select(audiences.map((a) => ({ value: a, label: AUDIENCES[a] || a })), rule.audience || 'users',
      (v) => edit(ctx, (d) => { d.paths.rules[i].audience = v; }), 'Denied to'));
  return item(lastElement(rule.path), [{ text: rule.path, cls: 'hint path' }, denied],
    badge(status.text, status.kind, status.icon),
    el('button', { type: 'button', class: 'icon-btn', title: 'Restore access to this path', 'aria-label': 'Restore access to this path', onclick: remove }, icon('trash', 16)));
}

function blockedCard(state, ctx, paths, rec) {
  const rules = paths.rules || [];
  const field = el('input', { type: 'text', id: 'path-entry', 'aria-label': 'Folder or file to block', spellcheck: 'false',
    placeholder: 'C:\\Users\\alice\\Games',
    onkeydown: submitOnEnter((t) => adding(state, ctx, addPathRule, t), ctx) });
  const foot = [el('div', { class: 'inline-form' }, field,
    btn('Folder\u2026', { variant: 'primary', icon: 'folder', click: () => browse(state, ctx, api.browseForFolder, addPathRule) }),
    btn('File\u2026', { icon: 'list', click: () => browse(state, ctx, api.browseForFile, addPathRule) })),
  el('p', { class: 'hint', text: 'Browse for a folder or a file, or type a path and press Enter.' })];
  return card({ title: 'Blocked folders and files', id: 'files-blocked', foot,
    desc: enabled(paths) ? '' : 'Blocking is switched off, so every path is accessible. The list is kept.' },
  rules.length ? el('div', { class: 'items', id: 'path-rules' }, rules.map((r, i) => ruleItem(ctx, rec, r, i)))
    : emptyState({ glyph: 'folder', inline: true, title: 'Nothing blocked', why: 'Add a folder or a file below, or browse for one.' }));
}

export function filesView(state, ctx) {
  loadPaths(state, ctx);
  follow(ctx.render);
  if (waiting(pathsRecord)) return placeholder(ROOT);
  const { value: rec, error } = pathsRecord.get();
  if (!rec) {
    return el('div', { class: 'stack', id: ROOT },
      alertBox('bad', 'The folder and file block state could not be read', error || 'Reading the access lists failed.'));
  }
  const paths = shown(state).paths || { enabled: true, rules: [] };
  return el('div', { class: 'stack', id: ROOT },
    screenHead(ctx, 'Deny access to a folder or a file', 'paths', enabled(paths)),
    rec.warning && alertBox('warn', rec.warning, ''),
    noteWithHint('An administrator can undo this', 'by taking ownership of the path and granting access again. Like everything else here it is friction rather than a wall \u2014 it costs a deliberate detour instead of a double-click.',
      'The original permissions are recorded first, so removing a block puts them back exactly.'),
    blockedCard(state, ctx, paths, rec),
    card({ title: 'Never blockable', id: 'files-refused', desc: 'Denying any of these is indistinguishable from breaking the machine, so it is refused whatever else is configured.' },
      el('div', { class: 'badges' }, (rec.refused || []).map((f) => badge(f, 'quiet')))));
}
