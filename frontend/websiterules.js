// The Websites screen's "Your rules" tab: allowing a website for a while,
// the rule syntax, and the two rule editors with the engine's check of
// every line. Rules and sites are the user's or the engine's text and are
// only ever set as text.
import { el } from './dom.js';
import { icon } from './icons.js';
import { ALLOW_LENGTHS, allowEnd, allowSites, alsoBlocked, blockAgain, ruleLines, rulesFoot, runningAllows, timeLeft } from './allowfor.js';
import { browserNote } from './alerts.js';
import { clock } from './focuslogic.js';
import { normalizeSite, siteRefusal } from './sites.js';
import { btn, card, cols, note } from './ui.js';
import { createModel, redrawOn } from './model.js';
import * as api from './api.js';

const SYNTAX = Object.freeze([
  ['example.com', 'the domain and everything under it'],
  ['*://*.example.com/*', 'the same, written as a match pattern'],
  ['*://example.com/*', 'that host alone, without its subdomains'],
  ['/example\\.(net|org)/', 'a regular expression over the hostname'],
  ['/^(m|mobile)\\./i', 'the i flag ignores case'],
]);

export const shown = (state) => state.draft || state.dash?.settings || null;
const lists = (s) => [s?.filtering?.block || [], s?.filtering?.allow || []];

// The engine's findings on the rules last checked: {for: the rules they
// are for, block, allow}, or null before the first answer. The tab follows
// it.
export const ruleChecks = createModel(null);

// The rules whose check was sent last (as JSON), and the length last
// chosen for allowing a website: neither is drawn from until answered or
// chosen, so neither announces itself.
let checking = null;
let allowForLength = '15';

// Checks both rule lists through the engine, once for each set of rules
// shown; a failure leaves both without findings.
export async function checkRules(state, ctx) {
  const s = shown(state);
  if (!s) return;
  const key = JSON.stringify(lists(s));
  if (checking === key) return;
  checking = key;
  const [block, allow] = await Promise.all(lists(s).map((l) => api.checkRules(ctx.call, l)));
  if (checking !== key) return;
  ruleChecks.set(block.ok && allow.ok ? { for: key, block: block.value || [], allow: allow.value || [] } : { for: key, block: [], allow: [] });
}

// The tab is drawn again when the findings come, while it is on the page.
const follow = redrawOn([ruleChecks], () => document.getElementById('rules-block') !== null);

function allowEntry(state, ctx, e, now) {
  const alongside = state.dash?.allowAlso?.[e.site] || [];
  const also = alsoBlocked(shown(state), alongside, now);
  const end = new Date(e.until);
  const edit = (fn) => { fn(ctx.saver.draft()); ctx.saver.markDirty(); };
  // An entry only the draft holds lets nothing through yet: its time runs
  // once it is saved (and the password, if any, has agreed).
  const saved = runningAllows(state.dash?.settings, now).some((s) => s.site === e.site && Date.parse(s.until) === Date.parse(e.until));
  const left = saved ? timeLeft(e.until, now) : 'not saved yet';
  return el('li', { class: 'allow-entry' },
    el('div', { class: 'allow-line' }, icon('clock', 14), el('strong', { text: e.site }),
      el('span', { class: 'muted', text: ` until ${clock(end)} · ${left}` }),
      btn('Block again', { size: 'small', click: () => edit((d) => blockAgain(d, e.site, alongside, new Date())) })),
    also && el('p', { class: 'hint' }, el('span', { text: `${also.text} ` }),
      btn(also.button, { size: 'small', click: () => edit((d) => allowSites(d, also.sites, end, new Date())) })));
}

function allowCard(state, ctx) {
  const now = new Date();
  const input = el('input', { type: 'text', id: 'allow-site', placeholder: 'example.com', spellcheck: 'false', 'aria-label': 'Website to allow' });
  const length = el('select', { 'aria-label': 'For how long' }, ALLOW_LENGTHS.map((l) => el('option', { value: l.value, text: l.label })));
  length.value = allowForLength;
  length.addEventListener('change', () => { allowForLength = length.value; });
  const allow = () => {
    // Drawn again in place, the page keeps the box it first drew, holding
    // what was typed; this drawing's box may never have been on the page.
    const box = document.getElementById('allow-site') || input;
    const site = normalizeSite(box.value);
    if (!site) { ctx.toast('bad', ...siteRefusal(box.value)); return; }
    const d = ctx.saver.draft();
    allowSites(d, [site], allowEnd(allowForLength, new Date()), new Date());
    box.value = '';
    ctx.saver.markDirty();
  };
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') allow(); });
  const running = runningAllows(shown(state), now);
  return card({ title: 'Allow a website for a while', desc: 'Lets one blocked website through, then blocks it again by itself. Like any allow, it asks for the password if one is set.' },
    el('div', { class: 'inline-form' }, input, length, btn('Allow', { variant: 'primary', icon: 'check', click: allow })),
    running.length ? el('ul', { class: 'allow-list' }, running.map((e) => allowEntry(state, ctx, e, now)))
      : el('p', { class: 'hint', text: 'If the website needs other addresses that are blocked too, they show up here once it has been opened, to allow with it.' }));
}

function editor(state, ctx, key, title, desc) {
  const rules = shown(state)?.filtering?.[key] || [];
  const checks = ruleChecks.get();
  const found = checks?.[key] || [];
  const failing = found.filter((c) => !c.ok);
  const listed = found.filter((c) => !c.ok || c.note);
  // Busy while the engine has not yet answered for the rules shown.
  const area = el('textarea', { rows: 10, placeholder: 'one rule per line', spellcheck: 'false', 'aria-label': title, id: `rules-${key}`,
    'aria-busy': checks?.for === checking ? false : 'true',
    onchange: (e) => { ctx.saver.draft().filtering[key] = ruleLines(e.target.value); ctx.saver.markDirty(); checkRules(state, ctx); } });
  area.value = rules.join('\n');
  return card({ title, desc, foot: el('span', { text: rulesFoot(rules.length, failing.length) }) }, area,
    listed.length ? el('ul', { class: 'findings' }, listed.map((c) => el('li', { class: c.ok ? 'note' : 'bad' },
      el('code', { text: c.text }), el('span', { text: ` ${c.ok ? c.note : c.problem}` })))) : null);
}

export function rulesTab(state, ctx) {
  follow(ctx.render);
  checkRules(state, ctx);
  return [
    allowCard(state, ctx),
    browserNote(),
    note('How these two interact', 'Blocking a domain also blocks everything under it, and an allow entry always beats a block from any list — including one a downloaded list shipped an exception for.'),
    card({ title: 'What a rule can look like' },
      el('table', { class: 'syntax' }, el('tbody', {}, SYNTAX.map(([ex, means]) => el('tr', {}, el('td', {}, el('code', { text: ex })), el('td', { text: means }))))),
      note('A path or a page title cannot be matched', 'DNS answers a question about a name before the browser fetches anything, so there is no path and no page title to see. Rules with a path or a title are refused rather than widened to the whole site.')),
    cols(true, editor(state, ctx, 'block', 'Always block', 'Blocked whatever the lists say.'),
      editor(state, ctx, 'allow', 'Always allow', 'Never blocked, even when a list contains them.')),
  ];
}
