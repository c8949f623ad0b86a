// The Websites screen drawn in jsdom over a small draft: outside text stays
// text, a rule keeps its case, and an unknown tab opens Blocklists.
import { describe, expect, it } from 'vitest';
import { websitesView } from '../websites.js';
import { ruleChecks } from '../websiterules.js';

const HOSTILE = '<img src=x onerror="window.__owned=1">';

function fixture(tab, settings = {}) {
  const state = {
    tab: { websites: tab }, hasWebFilter: true, draft: null,
    catalog: { groups: [{ id: 'ads', name: 'Ads', desc: 'Ad networks.' }, { id: 'x', name: HOSTILE, desc: HOSTILE }], blockModes: ['nxdomain', 'zeroip'], attributions: [] },
    dash: { settings: { filtering: { groups: ['ads'], block: [], allow: [], custom_lists: [{ source: HOSTILE, format: 'hosts' }], ...settings } } },
  };
  const calls = [];
  const ctx = {
    saver: {
      draft: () => (state.draft ||= structuredClone(state.dash.settings)),
      markDirty: () => calls.push('dirty'),
    },
    call: async (m, { lines }) => { calls.push(m); return { ok: true, value: lines.map((text) => ({ text, ok: !text.includes('/path'), problem: 'a path cannot be matched' })) }; },
    render: () => calls.push('render'),
    toast: (...a) => calls.push(['toast', ...a]),
  };
  const root = document.createElement('div');
  document.body.replaceChildren(root);
  root.append(websitesView(state, ctx));
  return { state, ctx, root, calls };
}

describe('Websites screen', () => {
  it('a remembered tab that no longer exists opens Blocklists', () => {
    const { root } = fixture('schedule');
    expect(root.textContent).toContain('Blocklist groups');
    expect(root.textContent).not.toContain('Always block');
  });

  it('names, descriptions and list sources from outside are text', () => {
    const { root } = fixture('lists');
    expect(root.querySelector('img')).toBeNull();
    expect(root.textContent).toContain(HOSTILE);
    expect([...root.querySelectorAll('input')].some((i) => i.value === HOSTILE)).toBe(true);
  });

  it('a rule line keeps its capital, and failing lines are counted', async () => {
    const { state, root, calls } = fixture('rules');
    const area = root.querySelector('#rules-block');
    area.value = '  /Example/\n\nexample.com/path \n';
    area.dispatchEvent(new Event('change'));
    expect(state.draft.filtering.block).toEqual(['/Example/', 'example.com/path']);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toContain('CheckRules');
    expect(ruleChecks.get().block.map((c) => c.ok)).toEqual([true, false]);
    const again = fixture('rules');
    again.state.draft = state.draft;
    again.root.replaceChildren(websitesView(again.state, again.ctx));
    expect(again.root.textContent).toContain('2 entries, 1 that will not work');
  });

  it('an unusable site is refused with a toast; a usable one is allowed', () => {
    const { state, root, calls } = fixture('rules');
    const input = root.querySelector('#allow-site');
    input.value = 'localhost';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(calls.find((c) => Array.isArray(c))).toEqual(['toast', 'bad', 'That is not a website', 'Type a domain, such as example.com.']);
    expect(state.draft).toBeNull();
    input.value = 'https://WWW.Example.com:443/x';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(state.draft.filtering.allow_for.map((e) => e.site)).toEqual(['example.com']);
    expect(input.value).toBe('');
  });
});
