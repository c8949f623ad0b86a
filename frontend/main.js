// The page's frame: the sidebar and title bar, switching screens, the
// 5-second refresh, the window's own buttons and the tray's events. Every
// fact comes from a bound method and every change goes through one.
import { bridge, firstReads, guarded } from './firstreads.js';
import { NOT_LET_IN } from './bridge.js';
import { el } from './dom.js';
import { icon, shield } from './icons.js';
import { NAV, TABS, resolveView, screenOf } from './nav.js';
import { pillOf } from './pause.js';
import { alertBox, emptyState, skeletonRows, skeletonStats, tabs, toast } from './ui.js';
import { isLaterScreen, laterScreens, loadLaterScreens, screenDraw, screenHead } from './screens.js';
import { tabsWithCounts } from './screenframe.js';
import { applyTheme, pageTheme } from './pagetheme.js';
import { announceSetupDone, setupDoneAlert, setupSummary } from './setupdone.js';
import { followPauses, pauseFor, trayMinutes } from './pausing.js';
import { createActionBar } from './actionbar.js';
import { createSaver } from './save.js';
import { pendingAlert, restartAlert, restartEngine } from './alerts.js';
import { restartNeeded } from './restartwait.js';
import { loadSetup, setupFlow } from './setup.js';
import { openHardMoment } from './hardmoment.js';
import { updateMark } from './update.js';
import { createRecord, redrawOn } from './model.js';
import { healthReport, heldReport } from './healthreport.js';
import { updates } from './updatedata.js';
import { messages, startFeeds, urgentBanners } from './feeds.js';
import { patch } from './patch.js';
import * as api from './api.js';
import { followWindow, maximisedNow, onDragDoubleClick, windowButtons } from './windowbuttons.js';

// What stays here is page-wide: the screen and tab shown (every screen and
// the navigation read them), the engine's record and its read failure (a
// copy the record model below keeps, read by nearly every screen), the
// facts read once at start (the catalogue, whether the web filter is built
// in, the version), the notice over the page and the settings draft the
// saver edits. A screen's own state lives in its models.
export const state = {
  view: 'dashboard', tab: {}, dash: null, dashError: null, catalog: null,
  hasWebFilter: false, version: '', notice: null, draft: null,
};

// The models the page's own tests read beside the frame.
export { announceSetupDone, healthReport, setupFlow, setupSummary, updates };

const store = {
  get(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } },
  set(k, v) { try { window.localStorage.setItem(k, v); } catch (e) { /* refused: keep the default */ } },
};

// --- Drawing.

// Whether the sidebar is folded to its icons; only the frame draws it.
let rail = false;

function navigation() {
  return el('nav', { class: 'nav', 'aria-label': 'Screens' }, NAV.map((g) => el('div', { class: 'nav-group' },
    el('div', { class: 'nav-heading', text: g.group }),
    g.screens.map((s) => el('button', {
      type: 'button', class: `nav-item${state.view === s.id ? ' on' : ''}`, 'data-screen': s.id,
      'aria-current': state.view === s.id ? 'page' : false, title: rail ? s.label : false,
      onclick: () => switchTo(s.id),
    }, icon(s.icon, 16), el('span', { class: 'label', text: s.label }), s.id === 'enforcement' && gapCount())))));
}

// The number of gaps in the last health report, as the red count on
// Enforcement's navigation item.
function gapCount() {
  const report = heldReport();
  const gaps = report ? Number(report.gaps) || 0 : 0;
  return gaps > 0 && el('span', { class: 'nav-count', title: `${gaps} not in force`, text: String(gaps) });
}

function pill() {
  const p = pillOf(state.dash, { health: heldReport() });
  return el('button', { type: 'button', class: `pill ${p.kind}`, id: 'pill', onclick: () => switchTo('enforcement') },
    icon(p.kind === 'ok' ? 'check' : p.kind === 'none' ? 'minus' : 'alert', 14),
    el('span', { class: 'pill-text' }, el('strong', { text: p.heading }), el('span', { text: p.line })));
}

function sidebar() {
  return el('aside', { class: 'sidebar' },
    el('div', { class: 'brand drag', ondblclick: onDragDoubleClick }, shield(26), el('span', { class: 'product', text: 'Brisel' }),
      el('span', { class: 'version', text: state.version }, updateMark(() => switchTo('settings', 'about'))),
      el('button', {
        type: 'button', class: 'icon-btn no-drag', id: 'rail', onclick: toggleRail,
        title: rail ? 'Expand the sidebar (Ctrl+B)' : 'Collapse the sidebar (Ctrl+B)',
      }, icon('panelLeft', 16))),
    navigation(), pill());
}

function titleBar(title, subtitle, actions) {
  return el('header', { class: 'titlebar drag', ondblclick: onDragDoubleClick },
    el('div', { class: 'titles' }, el('h1', { text: title }), subtitle && el('p', { class: 'subtitle', text: subtitle })),
    saveStateEl(), actions && el('div', { class: 'title-actions no-drag' }, actions), windowButtons());
}

function content() {
  const draw = screenDraw(state.view);
  // A screen may name its own title, subtitle and title-bar actions.
  const headOf = screenHead(state.view);
  const head = headOf ? headOf(state, screenContext()) : {};
  // First-run setup needs no dashboard record and shows no banners.
  if (state.view === 'setup' && draw) {
    return [titleBar(head.title, head.subtitle), el('main', { class: 'page', id: 'page' }, draw(state, screenContext()))];
  }
  // The maker's urgent messages stand over every other screen.
  const urgent = urgentBanners({ call: guarded, toast });
  if (!state.dash) {
    if (state.dashError === NOT_LET_IN.text) {
      return [titleBar('Brisel', ''), el('main', { class: 'page' }, alertBox('warn', NOT_LET_IN.title, NOT_LET_IN.text))];
    }
    if (state.dashError) {
      return [titleBar('Brisel', ''), el('main', { class: 'page' }, urgent, alertBox('bad', 'Cannot read the engine', state.dashError))];
    }
    return [titleBar('Brisel', 'Reading the engine…'), el('main', { class: 'page' }, urgent, skeletonStats(), skeletonRows(5))];
  }
  const s = screenOf(state.view);
  const label = s ? s.label : 'Brisel';
  const body = [urgent];
  if (state.notice) body.push(alertBox(state.notice.kind || 'bad', state.notice.text, '', { close: () => { state.notice = null; render(); } }));
  body.push(restartAlert({ restart: () => restartEngine(state, bridge, hooks) }),
    pendingAlert(state.dash), setupDoneAlert(state.view));
  if (TABS[state.view]) {
    const current = TABS[state.view].some((t) => t.id === state.tab[state.view]) ? state.tab[state.view] : TABS[state.view][0].id;
    body.push(tabs(tabsWithCounts(state.view, TABS[state.view], state), current, (id) => { state.tab[state.view] = id; render(); scrollTop(); }));
  }
  // A screen whose code is still on its way is drawn when it arrives.
  body.push(draw === undefined ? skeletonRows(5) : draw ? draw(state, screenContext())
    : emptyState({ glyph: s ? s.icon : 'help', title: `${label} is on its way`, why: 'This screen is not built yet.' }));
  return [titleBar(head.title || label, head.subtitle || '', head.actions), el('main', { class: 'page', id: 'page' }, body)];
}

// Drawing brings the page's elements in line with the state in place
// (patch.js): what is pressed, typed or scrolled stays as it is.
export function render() {
  const root = document.getElementById('app');
  root.classList.toggle('rail', rail);
  patch(root, [sidebar(), el('div', { class: 'column' }, content())]);
}

// The frame itself follows the health report (the sidebar's gap count and
// pill, the dashboard's banner), a new version (the sidebar's mark), the
// maker's messages (the urgent banners), the settings waiting for a
// restart (the alert over every screen) and the window being maximised or
// not (the middle window button).
redrawOn([healthReport, updates, messages, restartNeeded, maximisedNow], () => document.getElementById('app') !== null)(() => render());
// The later screens' code arriving matters only to a screen waiting for it.
redrawOn([laterScreens], () => document.getElementById('app') !== null && isLaterScreen(state.view))(() => render());

function scrollTop() {
  const page = document.getElementById('page');
  if (page) page.scrollTop = 0;
}

// --- Loading.

// The engine's record as the dashboard reads it. A read that set out
// before a save was written is dropped (the save reads again).
const record = createRecord(() => api.dashboard(guarded));
record.subscribe(({ value, error }) => {
  state.dash = value;
  state.dashError = error;
});
// A pause begun or ended, from anywhere, has the held health report read
// again.
followPauses(record, bridge.call);
// The frame and the dashboard follow the record: every answer it takes is
// drawn, once.
redrawOn([record], () => document.getElementById('app') !== null)(() => render());

// Reads the dashboard (or takes a read already under way, with the ticket
// it set out with); the record's followers draw it. Answers whether it was
// taken. untouched: the draft as it was when the read set out, when it
// held no edit; it goes as the answer arrives if it still holds none, so
// the answer is drawn without it.
async function load(untouched, pending, ticket) {
  const read = pending || api.dashboard(guarded);
  const answer = untouched === undefined ? read : read.then((r) => {
    if (r.ok && r.value && state.draft && JSON.stringify(state.draft) === untouched) state.draft = null;
    return r;
  });
  if (!await record.load(answer, ticket)) return false;
  if (state.dash) saver.refreshBar();
  if (!state.dash) return true;
  const n = await api.takeNotice(guarded);
  if (n.ok && n.value) toast('info', n.value);
  return true;
}

const hooks = { reload: () => load(), redraw: () => render() };

// What every screen is handed: the one way to the program and the frame's helpers.
export function screenContext() {
  return {
    call: guarded, bridge, saver, render, toast, go: switchTo, reload: () => load(),
    pause: (m) => pauseFor(state, bridge, m, hooks), resume: () => pauseFor(state, bridge, 0, hooks),
  };
}

// The quiet save label of the title bar: "Saving…", or "Saved" for 2.2 s.
let labelTimer = null;
function saveLabel(kind) {
  state.saveState = kind;
  clearTimeout(labelTimer);
  if (kind === 'saved') labelTimer = setTimeout(() => saveLabel(''), 2200);
  const node = document.getElementById('save-state');
  if (node) node.replaceWith(saveStateEl());
}
function saveStateEl() {
  const k = state.saveState;
  return el('span', { class: 'save-state', id: 'save-state', role: 'status' },
    k === 'saved' && icon('check', 12), k === 'saving' ? 'Saving…' : k === 'saved' ? 'Saved' : '');
}

let bar = null;
export const saver = createSaver(state, bridge, {
  render: () => render(), toast, bar: () => bar, reload: () => load(), label: saveLabel, wrote: () => record.wrote(),
});

// The draft as it stands when it holds no edit of the person's, else none.
function untouchedDraft() {
  if (!state.draft || !state.dash) return undefined;
  const d = JSON.stringify(state.draft);
  return d === JSON.stringify(state.dash.settings) ? d : undefined;
}

// One refresh at a time: one waiting on a slow engine is not joined by the
// next.
let polling = false;
export async function poll() {
  if (polling) return;
  polling = true;
  try {
    await refresh();
  } finally {
    polling = false;
  }
}

async function refresh() {
  if (state.dash) {
    const svc = await api.service(guarded);
    if (svc.ok && state.dash) record.update({ value: { ...state.dash, service: svc.value } });
  }
  await load(untouchedDraft());
}

export async function switchTo(name, tab) {
  const v = resolveView(name);
  state.view = v.screen;
  state.entries = (state.entries || 0) + 1; // a screen reading on entry reads again
  if (tab !== undefined) state.tab[v.screen] = tab;
  else if (v.tab !== undefined) state.tab[v.screen] = v.tab;
  state.notice = null;
  render();
  scrollTop();
}

function toggleRail() {
  rail = !rail;
  store.set('bz.rail', rail ? '1' : '0');
  render();
}

// --- Start.

// Answers once the next frame has been made and the page's thread is idle
// after it (or soon, in a window hidden now, which makes no frames).
const afterNextFrame = () => new Promise((resolve) => {
  const idle = typeof requestIdleCallback === 'function' ? (fn) => requestIdleCallback(fn, { timeout: 250 }) : (fn) => setTimeout(fn, 0);
  requestAnimationFrame(() => idle(resolve));
  setTimeout(resolve, 500);
});

async function start() {
  applyTheme(store.get('brisel.theme') || 'system');
  // The first reads went out before this module ran (firstreads.js), and
  // no write of the page's can have been answered before them.
  const firstTicket = record.ticket();
  const first = firstReads.dashboard;
  const setupRead = firstReads.setup;
  let answered = false;
  first.then(() => { answered = true; });
  const [theme, version, wf, cat, iv] = await Promise.all(['theme', 'version', 'hasWebFilter', 'catalog', 'initialView'].map((k) => firstReads[k]));
  if (theme.ok && theme.value !== pageTheme.get()) {
    applyTheme(theme.value);
    store.set('brisel.theme', theme.value);
  }
  state.version = version.ok ? version.value : '';
  state.hasWebFilter = wf.ok && wf.value === true;
  rail = store.get('bz.rail') === '1';
  state.catalog = cat.ok ? cat.value : null;
  const v = resolveView(iv.ok ? iv.value : 'dashboard');
  state.view = v.screen;
  if (v.tab !== undefined) state.tab[v.screen] = v.tab;
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey && !e.altKey && !e.shiftKey && (e.key === 'b' || e.key === 'B')) { e.preventDefault(); toggleRail(); }
  });
  bar = createActionBar(() => saver.save(false), () => saver.discard());
  followWindow();
  document.addEventListener('visibilitychange', () => { if (document.hidden) saver.settleNow(); });
  await loadSetup(state, screenContext(), setupRead);
  // The frame is drawn before the dashboard only while its read is still
  // out: one already answered is drawn once, with everything.
  if (!answered) render();
  if (!await load(undefined, first, firstTicket)) render();
  // The maker's feeds are read once the first drawing is made, so they
  // do not hold it up, and every 30 minutes from then on.
  startFeeds(state.version, { call: guarded, toast });
  bridge.on('focus', () => load());
  bridge.on('hard-moment', () => openHardMoment(state, screenContext()));
  bridge.on('pause', (d) => { const m = trayMinutes(d); if (m) pauseFor(state, bridge, m, hooks, { askFirst: true }); });
  bridge.on('window', (d) => { if (d && d.op === 'show') window.focus(); });
  setInterval(poll, 5000);
  // The other screens' code is asked for once the first drawing is on the
  // screen, so it does not hold that drawing up; the page says it is ready
  // once every screen can be drawn.
  await afterNextFrame();
  await loadLaterScreens().catch(() => {});
  document.body.dataset.ready = 'true';
}

start();
