// The Websites screen: which blocklist groups are on, extra lists, how a
// blocked query is answered, the user's own rules with their live check
// and websites allowed for a while. Every edit goes into the settings draft
// and is saved by the save flow. Group names, list sources, rules and sites
// come from outside and are only ever set as text.
import { el } from './dom.js';
import { icon } from './icons.js';
import { adsShortfall, AD_QUESTION, blockThemAll, hasGroup, setGroup, switchAds } from './ads.js';
import { rulesTab, shown } from './websiterules.js';
import { browserNote } from './alerts.js';
import { badge, btn, card, chooseAction, confirmAction, emptyState, row, switchEl } from './ui.js';

const BLOCK_MODES = Object.freeze({
  nxdomain: 'NXDOMAIN — the name does not exist', zeroip: 'Null address — 0.0.0.0',
  nodata: 'NODATA — no records of that type', refused: 'REFUSED — the server declined',
});
const FORMATS = Object.freeze(['hosts', 'domains', 'adguard']);

// The settings being edited: the draft when there is one, else the last
// dashboard record's (never creating a draft just to look).
const shownSettings = (state) => shown(state) || {};

export function select(options, value, change, label) {
  const s = el('select', { 'aria-label': label, onchange: (e) => change(e.target.value) },
    options.map((o) => el('option', { value: o.value, text: o.label })));
  s.value = value;
  return s;
}

function edit(ctx, fn) {
  fn(ctx.saver.draft());
  ctx.saver.markDirty();
}

async function adsSwitched(state, ctx, on) {
  const ask = () => chooseAction(AD_QUESTION.title, AD_QUESTION.body, [
    { label: AD_QUESTION.networksOnly, value: 'networks' }, { label: AD_QUESTION.every, value: 'every', primary: true }]);
  const changed = await switchAds(on, { hasWebFilter: state.hasWebFilter, draft: ctx.saver.draft, ask });
  if (changed) ctx.saver.markDirty(); else ctx.render();
}

async function blockAll(state, ctx) {
  const confirm = () => confirmAction(AD_QUESTION.title, AD_QUESTION.body, { confirm: AD_QUESTION.every, danger: false });
  if (await blockThemAll({ hasWebFilter: state.hasWebFilter, draft: ctx.saver.draft, confirm })) ctx.saver.markDirty();
}

function groupRow(state, ctx, g, settings) {
  const on = hasGroup(settings, g.id);
  const scheduled = (settings.schedules || []).some((s) => s.group === g.id);
  const short = g.id === 'ads' ? adsShortfall(settings, state.hasWebFilter) : null;
  const change = (e) => (g.id === 'ads'
    ? adsSwitched(state, ctx, e.target.checked)
    : edit(ctx, (d) => setGroup(d, g.id, e.target.checked)));
  return row({
    name: g.name || g.id, why: `${g.desc || ''}${short ? short.note : ''}`,
    badges: [scheduled && badge('on a schedule', 'info', 'calendar'), short && badge(short.badge, 'warn', 'alert')],
    control: [short && btn(short.button, { size: 'small', click: () => blockAll(state, ctx) }),
      switchEl(on, { label: g.name || g.id, change })],
  });
}

function extraList(ctx, list, i) {
  const change = (fn) => edit(ctx, (d) => fn(d.filtering.custom_lists[i]));
  const remove = async () => {
    if (await confirmAction('Remove this list?', 'Everything it blocks stops being blocked when the change is saved.'))
      edit(ctx, (d) => d.filtering.custom_lists.splice(i, 1));
  };
  return el('div', { class: 'extra-list' },
    el('label', { class: 'field grow' }, el('span', { text: 'Source' }), el('input', {
      type: 'text', value: list.source || '', spellcheck: 'false', onchange: (e) => change((l) => { l.source = e.target.value.trim(); }) })),
    el('label', { class: 'field' }, el('span', { text: 'Format' }),
      select(FORMATS.map((f) => ({ value: f, label: f })), list.format || 'hosts', (v) => change((l) => { l.format = v; }), 'Format')),
    el('label', { class: 'field' }, el('span', { text: 'Name' }), el('input', {
      type: 'text', value: list.name || '', placeholder: 'optional', onchange: (e) => change((l) => { l.name = e.target.value; }) })),
    btn('Remove', { icon: 'trash', size: 'small', click: remove }));
}

// The credits some lists' terms require, one line each.
const credits = (lines) => el('aside', { class: 'note' }, icon('info', 16),
  el('div', {}, el('strong', { text: 'Credits' }), lines.map((l) => el('p', { class: 'hint', text: l }))));

function listsTab(state, ctx) {
  const s = shownSettings(state);
  const f = s.filtering || {};
  const cat = state.catalog || {};
  const lists = f.custom_lists || [];
  const addList = () => edit(ctx, (d) => { (d.filtering.custom_lists ||= []).push({ source: '', format: 'hosts' }); });
  const flag = (key, label, why) => row({ name: label, why,
    control: switchEl(f[key], { label, change: (e) => edit(ctx, (d) => { d.filtering[key] = e.target.checked; }) }) });
  return [
    browserNote(),
    card({ title: 'Blocklist groups', desc: 'A group you switch on is blocked all the time. One with a schedule stays loaded and is blocked only inside its window.' },
      el('div', { class: 'rows' }, (cat.groups || []).map((g) => groupRow(state, ctx, g, s)))),
    cat.attributions?.length ? credits(cat.attributions) : null,
    card({ title: 'Extra blocklists', desc: 'A URL or a file path. Hosts files, plain domain lists and adblock syntax are all understood.',
      actions: btn('Add a list', { icon: 'plus', click: addList }) },
    lists.length ? lists.map((l, i) => extraList(ctx, l, i))
      : emptyState({ glyph: 'list', inline: true, title: 'No extra lists', why: 'The groups above cover most of what people want. Add a URL here for anything they do not.' })),
    card({ title: 'How blocking behaves' }, el('div', { class: 'rows' },
      flag('enabled', 'Filtering enabled', 'Turning this off leaves a plain DNS forwarder: names still resolve, nothing is blocked.'),
      flag('doh_guard', 'Block public DoH resolvers', 'Stops a browser looking up the address of a public encrypted resolver, which is how it opens its own DNS connection.'),
      row({ name: 'How to answer a blocked query', why: 'NXDOMAIN fails fast. A null address makes the connection fail later instead.',
        control: select((cat.blockModes || Object.keys(BLOCK_MODES)).map((m) => ({ value: m, label: BLOCK_MODES[m] || m })),
          f.block_mode || 'nxdomain', (v) => edit(ctx, (d) => { d.filtering.block_mode = v; }), 'How to answer a blocked query') }))),
  ];
}

// The screen's body under the frame's title and tabs. `ctx` gives saver,
// call(method, ...args) -> {ok, value|error}, render() and toast().
export function websitesView(state, ctx) {
  const tab = state.tab.websites === 'rules' ? 'rules' : 'lists';
  return el('div', { class: 'stack', id: 'websites' }, tab === 'rules' ? rulesTab(state, ctx) : listsTab(state, ctx));
}
