// The Enforcement screen: the health report read from the machine, grouped
// into cards, each missing protection a link to where it is changed. The
// last report stays in the page's state (the sidebar pill and other
// screens read it) until a newer one replaces it. Names, details and
// fixes are outside text and only ever set as text.
import { el } from './dom.js';
import { icon } from './icons.js';
import { BANNER_TEXT, bannerOf, checkedLine, groupsOf, linkOf } from './health.js';
import { alertBox, badge, btn, card, emptyState, MARKS, note, skeletonRows } from './ui.js';
import * as api from './api.js';

export const RECHECK_MS = 6000;

// Fetches a report into the state; callers redraw. A failure keeps the
// held report but the screen shows only the failure until one succeeds.
// `drawn`: the caller has already drawn the busy state.
export async function loadHealth(state, ctx, { auto = false, drawn = false } = {}) {
  state.healthBusy = true;
  if (!drawn) ctx.render();
  const r = await api.health(ctx.call);
  if (r.ok && r.value) {
    state.health = r.value;
    state.healthError = '';
  } else {
    state.healthError = r.error || 'The program gave no report.';
  }
  state.healthBusy = false;
  if (!auto) scheduleSettlingRecheck(state, ctx);
}

// A report taken while the engine is still starting gets one more look
// 6 s later, if the screen is still open then; never a repeating one.
export function scheduleSettlingRecheck(state, ctx) {
  if (!state.health || !state.health.settling || state.settlingRecheck) return;
  state.settlingRecheck = true;
  setTimeout(async () => {
    state.settlingRecheck = false;
    if (state.view !== 'enforcement') return;
    await loadHealth(state, ctx, { auto: true });
    ctx.render();
  }, RECHECK_MS);
}

async function checkAgain(state, ctx) {
  if (state.healthBusy) return;
  await loadHealth(state, ctx);
  ctx.render();
}

// One finding; a missing protection with a destination is a link.
export function healthRow(item, go) {
  const m = MARKS[item.state] || MARKS.unknown;
  const dest = linkOf(item);
  const text = el('div', { class: 'finding-text' },
    el('div', { class: 'row-name' }, el('span', { text: item.name }), badge(m.label, m.tone)),
    item.detail && el('p', { class: 'row-why', text: item.detail }),
    item.fix && el('p', { class: 'finding-fix' }, el('strong', { text: 'Fix ' }), el('span', { text: item.fix })));
  const sign = el('span', { class: `mark ${m.tone}` }, icon(m.icon, 16));
  if (!dest) return el('div', { class: 'row finding' }, sign, text);
  const open = () => go(dest.screen, dest.tab);
  return el('div', {
    class: 'row finding link', role: 'link', tabindex: '0', 'aria-label': `${item.name}: open ${dest.label}`,
    onclick: open, onkeydown: (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); open(); } },
  }, sign, text, el('span', { class: 'finding-go' }, el('span', { text: `Open ${dest.label}` }), icon('arrowRight', 14)));
}

function banner(report) {
  const b = bannerOf(report);
  return el('section', { class: `hero ${b.kind}`, id: 'health-banner' },
    el('span', { class: 'hero-word' }, icon(b.kind === 'ok' ? 'check' : 'alert', 16), el('span', { text: b.label })),
    el('h2', { text: b.heading }), el('p', { text: BANNER_TEXT }));
}

function report(state, ctx) {
  const r = state.health;
  return [
    banner(r),
    r.elevated === false && note('Running without administrator rights',
      'The firewall and some permissions cannot be read from here, so anything below marked \u201ccould not be read\u201d may well be in force.'),
    groupsOf(r.items).map((g) => card({ title: g.name },
      el('div', { class: 'rows' }, g.items.map((i) => healthRow(i, ctx.go))))),
  ];
}

// The screen's body under the frame's title bar and notices.
export function enforcementView(state, ctx) {
  // Opening the screen (it is not on the page yet) with no report held
  // asks again, even after a failure; redrawing it does not.
  const opening = !document.getElementById('enforcement');
  if (opening && !state.health) state.healthError = '';
  if (!state.health && !state.healthBusy && !state.healthError) {
    // The first visit fetches by itself; later ones show the held report.
    state.healthBusy = true;
    queueMicrotask(() => loadHealth(state, ctx, { drawn: true }).then(() => ctx.render()));
  }
  let body;
  if (state.healthError) body = alertBox('bad', 'The check could not run', state.healthError);
  else if (state.health) body = report(state, ctx);
  else if (state.healthBusy) body = skeletonRows(6);
  else {
    body = emptyState({ glyph: 'shieldCheck', title: 'Nothing has been checked yet',
      why: 'This reads the adapters, the registry, the firewall, the access lists, the hosts file and a live lookup. It takes a few seconds.',
      action: btn('Run the check', { variant: 'primary', click: () => checkAgain(state, ctx) }) });
  }
  return el('div', { class: 'stack', id: 'enforcement' }, body);
}

// The title bar's subtitle and the one action, "Check again".
export function enforcementHead(state, ctx) {
  const busy = !!state.healthBusy;
  return {
    subtitle: checkedLine(state.health),
    actions: btn(busy ? 'Checking\u2026' : 'Check again', { icon: 'refresh', busy, click: () => checkAgain(state, ctx) }),
  };
}
