// @vitest-environment node
// Ad blocking: what still lets ads through, and the switches that mend it.
import { describe, expect, it } from 'vitest';
import { adsShortfall, blockThemAll, missingAdPieces, setGroup, switchAds } from '../ads.js';

const locked = { lock_doh: true, lock_proxy: true };

describe('missing pieces', () => {
  it.each([
    ['filter build, filter off', true, { web_filter: { enabled: false }, browsers: locked }, ['the content filter under Browsers']],
    ['filter on, HTTP/3 hold explicitly off, YouTube off', true, { web_filter: { enabled: true, block_quic: false }, browsers: locked },
      ['the HTTP/3 hold', 'YouTube ad blocking']],
    ['filter on, HTTP/3 hold absent counts as on', true, { web_filter: { enabled: true, filter_youtube: true }, browsers: locked }, []],
    ['browser locks off', true, { web_filter: { enabled: true, filter_youtube: true } },
      ['the browser DNS-over-HTTPS lock', 'the browser proxy pin']],
    ['no filter build never names the filter', false, { web_filter: { enabled: false } },
      ['the browser DNS-over-HTTPS lock', 'the browser proxy pin']],
    ['no filter build, locks on', false, { browsers: locked }, []],
  ])('%s', (_, hasWebFilter, draft, want) => expect(missingAdPieces(draft, hasWebFilter)).toEqual(want));

  it.each([
    ['one piece', { filtering: { groups: ['ads'] }, browsers: locked }, ' Browsers still show some ads, because the content filter under Browsers is off.'],
    ['only the proxy pin', { filtering: { groups: ['ads'] }, web_filter: { enabled: true, filter_youtube: true }, browsers: { lock_doh: true } },
      ' Browsers still show some ads, because the browser proxy pin is off.'],
    ['several', { filtering: { groups: ['ads'] }, web_filter: { enabled: true, block_quic: false } },
      ' Browsers still show some ads, because the HTTP/3 hold, YouTube ad blocking, the browser DNS-over-HTTPS lock and the browser proxy pin are off.'],
  ])('the Ads row says so: %s', (_, draft, note) => expect(adsShortfall(draft, true)).toEqual({ note, badge: 'some still show', button: 'Block them all' }));

  it('says nothing when Ads is off or the build has no filter', () => {
    expect(adsShortfall({ filtering: { groups: [] } }, true)).toBeNull();
    expect(adsShortfall({ filtering: { groups: ['ads'] } }, false)).toBeNull();
  });
});

describe('switching ads', () => {
  const withFilter = () => ({ filtering: { groups: ['ads', 'tracking'] }, web_filter: { enabled: true, block_quic: true, filter_youtube: true }, browsers: { ...locked } });

  it('off with the filter on turns the filter off and keeps the browser locks', async () => {
    const d = withFilter();
    expect(await switchAds(false, { hasWebFilter: true, draft: () => d, ask: () => { throw new Error('asked'); } })).toBe(true);
    expect(d).toEqual({ filtering: { groups: ['tracking'] }, web_filter: { enabled: false, block_quic: true, filter_youtube: true }, browsers: locked });
  });

  it.each([
    ['dismissed changes nothing', undefined, false, { filtering: { groups: [] } }],
    ['only ad networks turns the group on alone', 'networks', true, { filtering: { groups: ['ads'] } }],
    ['every ad does it completely', 'every', true,
      { filtering: { groups: ['ads'] }, web_filter: { enabled: true, block_quic: true, filter_youtube: true }, browsers: locked }],
  ])('on with the filter build: %s', async (_, answer, changed, want) => {
    const d = { filtering: { groups: [] } };
    expect(await switchAds(true, { hasWebFilter: true, draft: () => d, ask: async () => answer })).toBe(changed);
    expect(d).toEqual(want);
  });

  it('reads the draft again after the question', async () => {
    let d = { filtering: { groups: [] } };
    const saved = { filtering: { groups: ['social'] } };
    await switchAds(true, { hasWebFilter: true, draft: () => d, ask: async () => { d = saved; return 'networks'; } });
    expect(saved.filtering.groups).toEqual(['social', 'ads']);
  });

  it('on without the filter build does it completely, asking nothing', async () => {
    const d = { filtering: { groups: ['ads'] } };
    await switchAds(true, { hasWebFilter: false, draft: () => d, ask: () => { throw new Error('asked'); } });
    expect(d).toEqual({ filtering: { groups: ['ads'] }, browsers: locked });
  });

  it('"Block them all" confirms only when it turns the filter on', async () => {
    const off = { filtering: { groups: ['ads'] }, web_filter: { enabled: false } };
    expect(await blockThemAll({ hasWebFilter: true, draft: () => off, confirm: async () => false })).toBe(false);
    expect(off.web_filter.enabled).toBe(false);
    expect(await blockThemAll({ hasWebFilter: true, draft: () => off, confirm: async () => true })).toBe(true);
    expect(missingAdPieces(off, true)).toEqual([]);
    const on = { filtering: { groups: ['ads'] }, web_filter: { enabled: true } };
    expect(await blockThemAll({ hasWebFilter: true, draft: () => on, confirm: () => { throw new Error('asked'); } })).toBe(true);
  });

  it('a group is never listed twice', () => {
    const d = { filtering: { groups: ['games'] } };
    setGroup(d, 'games', true);
    setGroup(d, 'adult', true);
    expect(d.filtering.groups).toEqual(['games', 'adult']);
  });
});
