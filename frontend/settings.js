// The Settings screen: how names are looked up, the blocked-site panel and
// what is recorded here; Advanced, Appearance and About are drawn by
// settingsmore.js. Every control edits the settings draft and is saved by
// the save flow. Provider names and notes, group names and stored values
// come from outside and are only ever set as text.
import { el } from './dom.js';
import { blocksWords, chooseProvider, providerGroups, providerOf, transportHint, transportLabel, transportsOf } from './resolver.js';
import { choicesFor, IDLE_AFTER, reportChoices, reportValue, RETENTION, setUsageKeep, USAGE_KEEP, YOUTUBE } from './settingchoices.js';
import { advancedTab, aboutTab, appearanceTab, commands, loadCli, portTyped } from './settingsmore.js';
import { redrawOn } from './model.js';
import { updates } from './updatedata.js';
import { pageTheme } from './pagetheme.js';
import { edit, selectRow, switchRow } from './settingrows.js';
import { alertBox, badge, card, note, row } from './ui.js';
import { shown } from './websiterules.js';

export const SUBTITLE = 'What this machine uses to look names up, and what is kept about it';

function providerSelect(ctx, catalog, chosen) {
  const s = el('select', { 'aria-label': 'Which resolver should Brisel ask?', id: 'provider',
    onchange: (e) => edit(ctx, (d) => chooseProvider(d, e.target.value, catalog)) },
  providerGroups(catalog, chosen).map((g) => el('optgroup', { label: g.label },
    g.options.map((o) => el('option', { value: o.value, text: o.label })))));
  s.value = chosen;
  return s;
}

function providerAlerts(catalog, p) {
  if (!p) return [];
  const out = [];
  if (p.retired) out.push(alertBox('bad', 'This resolver is retired.', p.note));
  const what = blocksWords(p);
  if (what) {
    const sibling = providerOf(catalog, p.unfiltered);
    const allowed = sibling
      ? `Sites you allow are looked up through ${sibling.name}, its unfiltered sibling, instead \u2014 unless the DNS firewall stops Brisel reaching it.`
      : 'It has no unfiltered sibling, so allowing a site it blocks does nothing.';
    out.push(alertBox('info', `This resolver blocks ${what} itself.`,
      `${allowed} Its blocks show in the query log as the resolver's, ignore schedules and keep working when Brisel is stopped.`));
  }
  return out;
}

function resolverTab(state, ctx, s) {
  const catalog = state.catalog || {};
  const up = s.upstream || {};
  const p = providerOf(catalog, up.provider);
  const ss = s.safe_search || {};
  const transports = transportsOf(p, catalog);
  const tOptions = transports.map((t) => ({ value: t, label: transportLabel(t) }));
  if (up.transport && !transports.includes(up.transport)) tOptions.push({ value: up.transport, label: transportLabel(up.transport) });
  const applied = !!(s.system_dns && s.system_dns.apply);
  return [
    card({ title: 'Is Brisel doing the filtering?' }, el('div', { class: 'rows' },
      switchRow(ctx, { name: "Make Brisel this machine's resolver",
        why: 'Nothing is filtered until this is on. It points the network adapters at Brisel, needs administrator rights and takes effect when the engine restarts, which saving offers. The adapters get their previous settings back when it stops.',
        on: applied, badges: !applied && badge('nothing is being filtered', 'bad', 'alert'),
        set: (d, v) => { (d.system_dns ||= {}).apply = v; } }))),
    card({ title: 'Upstream resolver', desc: 'Where Brisel sends the lookups it does not block.' },
      el('div', { class: 'rows' },
        row({ name: 'Which resolver should Brisel ask?', why: p && !p.retired ? p.note : '', stacked: true, control: providerSelect(ctx, catalog, up.provider || '') }),
        selectRow(ctx, { name: 'Transport', why: transportHint(p),
          choice: { value: up.transport || '', options: tOptions }, set: (d, v) => { (d.upstream ||= {}).transport = v; } })),
      providerAlerts(catalog, p)),
    card({ title: 'Safe search', desc: 'Search engines return their filtered results whoever is searching.' }, el('div', { class: 'rows' },
      switchRow(ctx, { name: 'Force filtered search results', on: ss.enabled, set: (d, v) => { (d.safe_search ||= {}).enabled = v; } }),
      selectRow(ctx, { name: 'YouTube', disabled: !ss.enabled,
        choice: choicesFor((catalog.youtubeModes || Object.keys(YOUTUBE)).map((m) => ({ value: m, label: YOUTUBE[m] || m })), ss.youtube, 'off'),
        set: (d, v) => { (d.safe_search ||= {}).youtube = v; } }))),
  ];
}

const listOff = (s) => !(s.statistics && s.statistics.enabled && s.statistics.query_log);

function notificationsTab(state, ctx, s) {
  const n = s.notifications || {};
  const on = n.enabled !== false;
  const group = reportValue(n);
  return [
    listOff(s) && note('Notifications need the list of looked-up sites',
      'The list is off under \u201cWhat is recorded\u201d, and the panel is drawn from it.'),
    card({ title: 'When a site is blocked', desc: 'Brisel draws its own panel in the corner of the screen for a few seconds. It is not a Windows notification, so only this switch turns it off.' },
      el('div', { class: 'rows' },
        switchRow(ctx, { name: 'Show a panel when a site is blocked', on,
          why: 'It names the site and the list that blocked it; a click opens the activity log and the \u00d7 dismisses it.',
          set: (d, v) => { (d.notifications ||= {}).enabled = v; } }),
        selectRow(ctx, { name: 'What to report', disabled: !on,
          why: group ? 'Only this group, plus anything in your own block list.' : 'The usual set is sites somebody meant to visit and malware, never ads or trackers.',
          choice: choicesFor(reportChoices((state.catalog || {}).groups), group, ''),
          set: (d, v) => { d.notifications ||= {}; if (v) d.notifications.groups = [v]; else delete d.notifications.groups; } }))),
    note('How often you will see one', 'One panel per site opened, not per lookup: at most one a minute for the same site, and ten in any ten minutes.'),
  ];
}

function privacyTab(state, ctx, s) {
  const st = s.statistics || {};
  const u = s.usage || {};
  const stat = (d) => (d.statistics ||= {});
  const use = (d) => (d.usage ||= {});
  return [
    card({ title: 'What is recorded', desc: 'Nothing leaves this machine either way.' }, el('div', { class: 'rows' },
      switchRow(ctx, { name: 'Count what is blocked', on: st.enabled, why: 'Totals only: how many lookups, how many blocked, by which list.', set: (d, v) => { stat(d).enabled = v; } }),
      switchRow(ctx, { name: 'Keep a list of the sites that were looked up', on: st.query_log, disabled: !st.enabled,
        why: 'A full browsing history of this machine, and the only record of attempts to get past a block.', set: (d, v) => { stat(d).query_log = v; } }),
      switchRow(ctx, { name: 'Only administrators may read that list', on: st.private, disabled: listOff(s),
        why: 'Without this any account can read any other account\u2019s browsing. With it, reading the list needs the window run as an administrator.', set: (d, v) => { stat(d).private = v; } }),
      switchRow(ctx, { name: 'Show websites on the Usage screen', on: u.sites, disabled: listOff(s),
        why: 'Websites come from that list and, while application time is measured, from the address bar of the browser in front.', set: (d, v) => { use(d).sites = v; } }),
      selectRow(ctx, { name: 'Keep it for', disabled: !st.enabled, choice: choicesFor(RETENTION, st.retention, '168h0m0s'),
        set: (d, v) => { stat(d).retention = v; } }))),
    card({ title: 'How long applications are used', desc: 'Measured by this window for this account only, and kept in this account\u2019s own data. The service cannot see which window is in front, so it does not measure this.' },
      el('div', { class: 'rows' },
        switchRow(ctx, { name: 'Measure time spent in each application', on: u.apps,
          why: 'Time counts while somebody types, clicks or plays video, never while the machine is idle or locked.', set: (d, v) => { use(d).apps = v; } }),
        selectRow(ctx, { name: 'Count as idle after', disabled: !u.apps, choice: choicesFor(IDLE_AFTER, u.idle_after, '3m0s'),
          set: (d, v) => { use(d).idle_after = v; } }),
        selectRow(ctx, { name: 'Keep it for', disabled: !u.apps, why: 'Stored hour by hour for the last month, then day by day.',
          choice: choicesFor(USAGE_KEEP, u.keep, ''), set: setUsageKeep }))),
  ];
}

const TABS = { resolver: resolverTab, notifications: notificationsTab, privacy: privacyTab, advanced: advancedTab, appearance: appearanceTab, about: aboutTab };

// The screen is drawn again whenever the command-line card, a refused
// port, what is known of a new version (About) or the theme changes, while
// it is on the page.
const follow = redrawOn([commands, portTyped, updates, pageTheme], () => document.getElementById('settings') !== null);

export function settingsView(state, ctx) {
  follow(ctx.render);
  loadCli(ctx);
  const tab = Object.hasOwn(TABS, state.tab.settings) ? state.tab.settings : 'resolver';
  return el('div', { class: 'stack', id: 'settings', 'data-tab': tab }, TABS[tab](state, ctx, shown(state) || {}));
}

export const settingsHead = () => ({ subtitle: SUBTITLE });
