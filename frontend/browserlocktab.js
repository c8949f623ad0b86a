// The Browsers screen's "Browser lock" tab: stopping the browsers Brisel
// cannot filter, the exceptions, the recent stops and the catalogue with
// its filter. Browser names and paths are outside text and stay text.
import { el } from './dom.js';
import { addException, browsersCount, exceptionName, filterBrowsers, isExcepted, lockOf, removeException } from './browserrules.js';
import { editDraft } from './settingrow.js';
import { alertBox, badge, btn, card, confirmAction, emptyState, note, row, switchEl } from './ui.js';
import { lockFilter, machineViews } from './browserviews.js';
import * as api from './api.js';
import { clock } from './focuslogic.js';

const UNLISTED = 'A browser that is not listed is still stopped once it runs, by its engine rather than its name.';

function lockCard(ctx, v, lock) {
  const on = lock.enabled === true;
  const sweep = v.sweepEvery || '5s';
  const n = v.installed || 0;
  const change = (e) => editDraft(ctx, (d) => { lockOf(d).enabled = e.target.checked; });
  return card({ title: 'Block unsupported browsers' },
    row({ name: 'Block browsers Brisel cannot filter', control: switchEl(on, { label: 'Block browsers Brisel cannot filter', change }),
      why: on ? `A browser Brisel cannot filter does not open. Known ones are stopped before they start; a renamed copy, a fork nobody has heard of and anything already running are recognised by what the file is rather than what it is called, and closed within ${sweep}.`
        : 'Off: any browser may be installed and used, and Brisel will not see what it does.' }),
    on && n > 0 && alertBox('warn', `${browsersCount(n)} on this machine will stop opening.`, 'They are at the top of the list below. Allow any you actually need before saving — afterwards, allowing one waits out the unblock delay like every other loosening change.'),
    on && n === 0 && el('p', { class: 'hint', text: 'None of them are on this machine, so nothing changes today. It is the browser installed next month this is for.' }));
}

function recentCard(v) {
  return card({ title: 'Recently closed', desc: 'Browsers stopped in the last day, newest first.' }, el('div', { class: 'rows' },
    v.recent.map((r) => row({ name: r.name || r.exe, why: `${r.path || r.exe} — ${r.why || 'an unsupported browser'}`,
      badges: [badge(clock(r.at), 'quiet', 'clock'), !r.named && badge('recognised by its engine', 'info')] }))));
}

async function allowTyped(state, ctx, input) {
  const name = exceptionName(input.value);
  if (!name) return;
  const r = await api.checkBrowserException(ctx.call, name);
  const problem = r.ok ? r.value : r.error;
  if (problem) {
    state.notice = { kind: 'bad', text: problem };
    ctx.render();
    return;
  }
  input.value = '';
  editDraft(ctx, (d) => addException(d, name));
}

function exceptionsCard(state, ctx, lock) {
  const input = el('input', { type: 'text', id: 'lock-allow', placeholder: 'opera.exe', spellcheck: 'false', 'aria-label': 'Browser to allow',
    onkeydown: (e) => { if (e.key === 'Enter') allowTyped(state, ctx, e.target); } });
  const stop = (name) => editDraft(ctx, (d) => removeException(d, name));
  return card({ title: 'Allowed anyway' },
    el('div', { class: 'inline-form' }, input, btn('Allow', { icon: 'check', click: () => allowTyped(state, ctx, document.getElementById('lock-allow') || input) })),
    lock.allow.length ? el('div', { class: 'rows', id: 'lock-exceptions' }, lock.allow.map((a) => row({ name: a, badges: badge('not filtered', 'warn'),
      control: btn('Remove', { icon: 'trash', size: 'small', title: `Stop allowing ${a}`, click: () => stop(a) }) })))
      : emptyState({ glyph: 'ban', inline: true, title: 'No exceptions.', why: lock.enabled ? 'Every browser below is stopped.' : 'Nothing is stopped either: the lock is off.' }));
}

async function allowBrowser(ctx, b) {
  const ok = await confirmAction(`Allow ${b.name}?`, `Brisel cannot see anything ${b.name} does: not the sites it visits, not the blocklists, not safe search. Allowing it weakens protection, so an unblock delay — if one is set — holds it back for its full length.`, { confirm: 'Allow it' });
  if (ok) editDraft(ctx, (d) => addException(d, b.exe));
}

function browserRow(ctx, v, lock, b) {
  const excepted = isExcepted(lock.allow, b.exe);
  return row({ name: b.name, why: b.byName === false ? `${b.name} uses the same file name as a browser Brisel does filter, so it cannot be stopped before it opens. It is recognised by the file itself and closed within ${v.sweepEvery || '5s'}.` : null,
    badges: [el('code', { class: 'exe', text: b.exe }), excepted && badge('allowed', 'warn'), !excepted && b.installed && badge('on this machine', 'bad'),
      b.byName === false && badge('closed on sight, not blocked', 'info')],
    control: excepted ? btn('Stop allowing', { size: 'small', click: () => editDraft(ctx, (d) => removeException(d, b.exe)) })
      : btn('Allow', { size: 'small', click: () => allowBrowser(ctx, b) }) });
}

// The catalogue's rows, each drawn once; typing in the filter only hides
// and shows them, so a keystroke builds nothing.
function catalogue(ctx, v, lock, text) {
  const all = v.browsers || [];
  if (!all.length) return { node: emptyState({ glyph: 'window', inline: true, title: 'No browsers in the catalog.' }), filter: () => {} };
  const list = el('div', { class: 'rows' }, all.map((b) => browserRow(ctx, v, lock, b)));
  const none = el('div', {});
  const built = el('div', { id: 'lock-catalogue' }, list, none);
  // Filters the catalogue on the page, or the one just built before it is.
  const filter = (t, shown = document.getElementById('lock-catalogue') || built) => {
    const [list, none] = shown.children;
    const keep = new Set(filterBrowsers(all, t));
    all.forEach((b, i) => { list.children[i].hidden = !keep.has(b); });
    list.hidden = keep.size === 0;
    none.replaceChildren(keep.size ? '' : emptyState({ glyph: 'search', inline: true, title: `Nothing matches “${t.trim()}”.`, why: UNLISTED }));
  };
  filter(text, built);
  return { node: built, filter };
}

function catalogueCard(ctx, v, lock) {
  const all = v.browsers || [];
  const found = all.filter((b) => b.installed).length;
  const rows = catalogue(ctx, v, lock, lockFilter.get());
  const search = el('input', { type: 'search', id: 'lock-filter', placeholder: 'Filter by name or executable', 'aria-label': 'Filter by name or executable', value: lockFilter.get(),
    oninput: (e) => { lockFilter.set(e.target.value); rows.filter(e.target.value); } });
  return card({ title: 'Browsers Brisel cannot filter',
    desc: `${all.length} in the catalog${found ? `, ${found} on this machine` : ''}. A browser missing from this list is still caught once it runs, by its engine rather than its name.` },
  el('div', { class: 'inline-form' }, search), rows.node);
}

export function browserLockTab(state, ctx, s) {
  const { lock: v, lockError } = machineViews.get();
  if (!v) return alertBox('bad', 'The browser lock could not be read', lockError || 'Reading this machine\'s browsers failed.');
  const lock = { enabled: s?.browser_lock?.enabled === true, allow: s?.browser_lock?.allow || [] };
  return [
    note('What this is for', `Filtering works because browsers ask Brisel, obey enterprise policy and accept its certificate. A browser that does none of that is invisible. Brisel filters ${(v.supported || []).join(', ')}. This stops the rest from running.`),
    lockCard(ctx, v, lock),
    (v.recent || []).length > 0 && recentCard(v),
    exceptionsCard(state, ctx, lock),
    catalogueCard(ctx, v, lock),
  ];
}
