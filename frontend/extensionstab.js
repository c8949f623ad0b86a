// The Browsers screen's Extensions tab: the catalogue's extensions with the
// draft's say over which are forced into the browsers, and what each
// browser holds. Extension and browser names come from the engine's
// catalogue and the registry and are only ever set as text.
import { el } from './dom.js';
import { browserBadge, extensionStatus, extensionsOf, onUnlessFalse } from './browserrules.js';
import { editDraft } from './settingrow.js';
import { alertBox, badge, btn, card, emptyState, note, row, switchEl } from './ui.js';
import { machineViews, xpiOpen } from './browserviews.js';

const AMO_HOST = 'addons.mozilla.org';
const ruleOf = (s, id) => (s?.extensions?.rules || []).find((r) => r.id === id);

function contestedWarning(st) {
  const n = st.contested;
  const holding = (st.holding || []).join(', ');
  return alertBox('warn', 'Another program is removing this.',
    `Brisel writes the policy and it is deleted again within seconds, in ${n} browser${n === 1 ? '' : 's'}`
    + `${holding ? `, while it holds in ${holding}` : ''}. An agent like that only touches the browsers it was written for, so that split names it. `
    + 'Look for a second extension-management or parental-control service and remove it — until then this extension will not stay installed.');
}

function firefoxAddress(ctx, ext, rule) {
  const known = !!ext.installUrl;
  const setRule = (fn) => editDraft(ctx, (d) => { const r = extensionsOf(d).rules.find((x) => x.id === ext.id); if (r) fn(r); });
  const typing = rule.install_url || xpiOpen.get()[ext.id] || !known;
  const line = typing
    ? el('div', { class: 'inline-form' }, el('label', { class: 'field grow' }, el('span', { text: 'Firefox .xpi URL' }),
      el('input', { type: 'text', value: rule.install_url || '', spellcheck: 'false',
        onchange: (e) => setRule((r) => { r.install_url = e.target.value.trim(); }) })),
    known && btn('Use the default', { size: 'small', click: () => { xpiOpen.update({ [ext.id]: false }); setRule((r) => { delete r.install_url; }); } }))
    : el('div', { class: 'btnrow' }, el('span', { class: 'muted', text: 'Firefox installs from' }), el('code', { text: AMO_HOST }),
      btn('Use a different .xpi', { size: 'small', click: () => xpiOpen.update({ [ext.id]: true }) }));
  return [line, el('p', { class: 'hint', text: known
    ? 'Nothing to fill in: Firefox installs it from there and will not let it be removed. Chromium browsers need nothing either — they resolve the ID through their own store.'
    : 'Firefox will hold a copy that is already installed, but cannot install it without an .xpi URL. Chromium browsers need nothing here — they resolve the ID through their own store.' })];
}

function extensionRow(ctx, s, st) {
  const ext = st.extension || {};
  const rule = ruleOf(s, ext.id);
  const wanted = !!rule;
  const status = extensionStatus(st, wanted);
  const change = (e) => editDraft(ctx, (d) => {
    const x = extensionsOf(d);
    x.rules = x.rules.filter((r) => r.id !== ext.id);
    if (e.target.checked) x.rules.push({ id: ext.id });
  });
  return el('div', { class: 'ext', 'data-ext': ext.id },
    row({ name: ext.name || ext.id, why: ext.desc, badges: status && badge(status.text, status.tone),
      control: switchEl(wanted, { label: ext.name || ext.id, change }) }),
    el('div', { class: 'ext-detail' },
      el('div', { class: 'badges' }, (st.browsers || []).map((b) => { const x = browserBadge(b, wanted); return badge(x.text, x.tone); })),
      (st.contested || 0) > 0 && contestedWarning(st),
      wanted && ext.firefox && firefoxAddress(ctx, ext, rule)));
}

export function extensionsTab(state, ctx, s) {
  const { exts: v, extsError } = machineViews.get();
  if (!v) return alertBox('bad', 'The browsers\' extension policy could not be read', extsError || 'Reading the registry failed.');
  const enabled = onUnlessFalse(s?.extensions?.enabled);
  const change = (e) => editDraft(ctx, (d) => { extensionsOf(d).enabled = e.target.checked; });
  const states = v.states || [];
  return [
    v.warning && alertBox('warn', v.warning),
    v.elevated === false && note('This window is not elevated', 'so it cannot write browser policy itself. Saving still works — the service applies it.'),
    note('For a standard user this is a wall', `An administrator can delete the policy key. The engine re-asserts it every ${v.reassertEvery || '30s'}, so the removal is undone rather than kept — and browsers read policy at launch, so it is back before the next start.`),
    card({ title: 'Enforced extensions' },
      row({ name: 'Extension enforcement enabled',
        why: enabled ? 'A blocklist cannot see inside a page; an extension can, and one the user can uninstall protects nobody.'
          : 'Enforcement is switched off, so every extension is releasable. An extension already installed stays installed; it simply becomes removable again.',
        control: switchEl(enabled, { label: 'Extension enforcement enabled', change }) }),
      states.length ? el('div', { class: 'rows' }, states.map((st) => extensionRow(ctx, s, st)))
        : emptyState({ glyph: 'package', inline: true, title: 'No extensions in the catalog.' })),
  ];
}
