// @vitest-environment node
// Typed addresses reduced to the bare domains the settings accept.
import { describe, expect, it } from 'vitest';
import { joinAsSentence, normalizeSite, siteRefusal } from '../sites.js';

describe('normalizeSite', () => {
  it.each([
    ['full address in capitals', ' HTTPS://User:Pw@WWW.Example.COM:8080/Path?q=1#top ', 'example.com'],
    ['bare', 'youtube.com', 'youtube.com'],
    ['trailing dot', 'youtube.com.', 'youtube.com'],
    ['two trailing dots', 'name.example.com..', ''],
    ['path and query without a scheme', 'www.youtube.com/watch?v=x', 'youtube.com'],
    ['fragment', 'example.org#x', 'example.org'],
    ['an @ in the path is not a user name', 'example.org/@someone', 'example.org'],
    ['sub-domain kept', 'm.youtube.com', 'm.youtube.com'],
    ['www only at the start', 'a.www.example.com', 'a.www.example.com'],
    ['address', '192.168.1.10', '192.168.1.10'],
    ['punycode', 'xn--bcher-kva.de', 'xn--bcher-kva.de'],
    ['no dot', 'localhost', ''],
    ['no dot after the scheme', 'http://localhost:8080/', ''],
    ['two dots', 'a..b.com', ''],
    ['underscore', 'my_site.com', ''],
    ['leading dash', '-bad.com', ''],
    ['leading dot', '.com', ''],
    ['non-ASCII', 'bücher.de', ''],
    ['Kelvin sign is not a k', 'example.\u212Aom', ''],
    ['non-ASCII blank around it', '\u00a0example.com', ''],
    ['blank inside', 'you tube.com', ''],
    ['a search phrase', 'how to block ads', ''],
    ['markup', '<img src=x>.com', ''],
    ['empty', '', ''],
    ['none', undefined, ''],
    ['scheme only', 'https://', ''],
  ])('%s', (_, input, want) => expect(normalizeSite(input)).toBe(want));
});

describe('joinAsSentence', () => {
  it.each([[[], ''], [['a'], 'a'], [['a', 'b'], 'a and b'], [['a', 'b', 'c'], 'a, b and c']])(
    '%j', (words, want) => expect(joinAsSentence(words)).toBe(want));
});

// No DNS name holds a label over 63 bytes or a name over 253; such a name is
// refused, and the refusal says so about what was typed.
describe('names DNS cannot carry', () => {
  const l63 = 'a'.repeat(63);
  const n253 = `${l63}.${l63}.${l63}.${'b'.repeat(57)}.com`;
  it.each([
    ['a label of 63', `${l63}.com`, `${l63}.com`],
    ['a label of 64', `${l63}a.com`, ''],
    ['a label of 300', `${'a'.repeat(300)}.com`, ''],
    ['a name of 253', n253, n253],
    ['a name of 254', `c${n253}`, ''],
    ['253 once www. and the dot are gone', `https://www.${n253}./x`, n253],
  ])('%s', (_, text, want) => expect(normalizeSite(text)).toBe(want));

  it('says why', () => {
    expect(siteRefusal(`${'a'.repeat(300)}.com`)).toEqual(['That name is too long for a website',
      "The name you typed is longer than a website's can be: it holds at most 253 characters, and at most 63 between two dots."]);
    expect(siteRefusal('how to block ads')).toEqual(['That is not a website', 'Type a domain, such as example.com.']);
  });
});

// An international name is refused with the name DNS carries for it, in
// the words the blocklist's check uses; the Kelvin sign has no such form.
describe('international names', () => {
  it.each([
    ['lower case', 'bücher.example.com', ['DNS carries this name differently',
      'DNS carries bücher.example.com as xn--bcher-kva.example.com. Write xn--bcher-kva.example.com instead.']],
    ['in an address', 'https://www.bücher.example.com/a', ['DNS carries this name differently',
      'DNS carries bücher.example.com as xn--bcher-kva.example.com. Write xn--bcher-kva.example.com instead.']],
    ['two trailing dots', 'name.example.com..', ['That is not a website', 'Type a domain, such as example.com.']],
  ])('%s', (_, text, want) => expect(siteRefusal(text)).toEqual(want));
});
