// The Enforcement screen: the health report read from the machine, grouped
// into cards, each missing protection a link to where it is changed. The
// last report stays in its model (healthreport.js; the sidebar pill and
// other screens follow it) until a newer one replaces it. Names, details
// and fixes are outside text and only ever set as text.
import { el } from './dom.js';
import { icon } from './icons.js';
import { BANNER_TEXT, bannerOf, checkedLine, groupsOf, linkOf } from './health.js';
import { alertBox, badge, btn, card, emptyState, MARKS, note, skeletonRows } from './ui.js';
import { healthReport } from './healthreport.js';
import { redrawOn } from './model.js';
import * as api from './api.js';

export const RECHECK_MS = 6000;

// Fetches a report into the model, whose followers redraw. A failure
// keeps the held report but the screen shows only the failure until one
// succeeds. fresh: the screen was opened with no report held, so the
// failure before is forgotten.
export async function loadHealth(state, ctx, { auto = false, fresh = false } = {}) {
  healthReport.update(fresh ? { busy: true, error: '' } : { busy: true });
  const r = await api.health(ctx.call);
  if (r.ok && r.value) healthReport.update({ report: r.value, error: '', busy: false });
  else healthReport.update({ error: r.error || 'The program gave no report.', busy: false });
  if (!auto) scheduleSettlingRecheck(state, ctx);
}

// A report taken while the engine is still starting gets one more look
// 6 s later, if the screen is still open then; never a repeating one.
export function scheduleSettlingRecheck(state, ctx) {
  const h = healthReport.get();
  if (!h.report || !h.report.settling || h.recheck) return;
  healthReport.update({ recheck: true });
  setTimeout(async () => {
    healthReport.update({ recheck: false });
    if (state.view !== 'enforcement') return;
    await loadHealth(state, ctx, { auto: true });
  }, RECHECK_MS);
}

async function checkAgain(state, ctx) {
  if (healthReport.get().busy) return;
  await loadHealth(state, ctx);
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

function report(r, ctx) {
  return [
    banner(r),
    r.elevated === false && note('Running without administrator rights',
      'The firewall and some permissions cannot be read from here, so anything below marked \u201ccould not be read\u201d may well be in force.'),
    groupsOf(r.items).map((g) => card({ title: g.name },
      el('div', { class: 'rows' }, g.items.map((i) => healthRow(i, ctx.go))))),
  ];
}

const follow = redrawOn([healthReport], () => document.getElementById('enforcement') !== null);

// The screen's body under the frame's title bar and notices.
export function enforcementView(state, ctx) {
  follow(ctx.render);
  const h = healthReport.get();
  // Opening the screen (it is not on the page yet) with no report held
  // asks again, even after a failure; redrawing it does not.
  const opening = !document.getElementById('enforcement');
  const error = opening && !h.report ? '' : h.error;
  // The first visit fetches by itself; later ones show the held report.
  const fetching = !h.report && !h.busy && !error;
  if (fetching) queueMicrotask(() => loadHealth(state, ctx, { fresh: true }));
  let body;
  if (error) body = alertBox('bad', 'The check could not run', error);
  else if (h.report) body = report(h.report, ctx);
  else if (h.busy || fetching) body = skeletonRows(6);
  else {
    body = emptyState({ glyph: 'shieldCheck', title: 'Nothing has been checked yet',
      why: 'This reads the adapters, the registry, the firewall, the access lists, the hosts file and a live lookup. It takes a few seconds.',
      action: btn('Run the check', { variant: 'primary', click: () => checkAgain(state, ctx) }) });
  }
  return el('div', { class: 'stack', id: 'enforcement' }, body);
}

// The title bar's subtitle and the one action, "Check again".
export function enforcementHead(state, ctx) {
  const h = healthReport.get();
  return {
    subtitle: checkedLine(h.report),
    actions: btn(h.busy ? 'Checking\u2026' : 'Check again', { icon: 'refresh', busy: h.busy, click: () => checkAgain(state, ctx) }),
  };
}
