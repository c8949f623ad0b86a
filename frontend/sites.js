// Reducing what a person typed or pasted to the bare domain the settings
// hold (the same rule as the engine's settings model, which refuses
// anything else), and joining names as a sentence.

// Only ASCII is lowered and only ASCII blanks trimmed, as the engine does:
// the browser's full Unicode rules would turn the Kelvin sign into a "k"
// and accept a site the engine then refuses.
const lowerAscii = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
const trimAscii = (s) => s.replace(/^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g, '');

function cutFrom(s, at) {
  return at < 0 ? s : s.slice(0, at);
}

// No DNS name holds more than 63 bytes between two dots or 253 in all.
const MAX_LABEL = 63;
const MAX_NAME = 253;
const tooLong = (s) => s.length > MAX_NAME || s.split('.').some((l) => l.length > MAX_LABEL);

// The host part of a typed address, lower-case, before it is judged.
function hostOf(text) {
  let s = lowerAscii(trimAscii(String(text ?? '')));
  const scheme = s.indexOf('://');
  if (scheme >= 0) s = s.slice(scheme + 3);
  s = cutFrom(s, s.search(/[/?#]/));
  s = s.slice(s.lastIndexOf('@') + 1);
  s = cutFrom(s, s.lastIndexOf(':'));
  if (s.startsWith('www.')) s = s.slice(4);
  if (s.endsWith('.')) s = s.slice(0, -1);
  return s;
}

// The bare lower-case domain of a typed address, or '' when it is unusable.
// One final dot is a name's root and goes; a second one is no name at all.
export function normalizeSite(text) {
  const s = hostOf(text);
  const bad = !s.includes('.') || s.includes('..') || /^[.-]/.test(s) || s.endsWith('.') || /[^a-z0-9.-]/.test(s) || tooLong(s);
  return bad ? '' : s;
}

// An international name as DNS carries it (its xn-- form), as the browser's
// own address parser writes it; '' when the name has no such form or needs
// none.
function dnsForm(host) {
  if (!/[^\x00-\x7f]/.test(host)) return '';
  try {
    const dns = new URL(`http://${host}/`).hostname;
    return /^[a-z0-9.-]+$/.test(dns) && normalizeSite(dns) === dns ? dns : '';
  } catch {
    return '';
  }
}

// Whether a typed address is refused for a name longer than DNS carries.
export const siteTooLong = (text) => tooLong(hostOf(text));

// Why a typed address normalizeSite refuses cannot be a website, as a
// title and a sentence about what was typed.
export function siteRefusal(text) {
  if (siteTooLong(text)) {
    return ['That name is too long for a website',
      `The name you typed is longer than a website's can be: it holds at most ${MAX_NAME} characters, and at most ${MAX_LABEL} between two dots.`];
  }
  const host = hostOf(text);
  const dns = dnsForm(host);
  if (dns) {
    // The words the blocklist's own check says for the same name.
    return ['DNS carries this name differently', `DNS carries ${host} as ${dns}. Write ${dns} instead.`];
  }
  return ['That is not a website', 'Type a domain, such as example.com.'];
}

// "a", "a and b", "a, b and c".
export function joinAsSentence(words) {
  const w = [...words];
  if (w.length < 2) return w.join('');
  return `${w.slice(0, -1).join(', ')} and ${w[w.length - 1]}`;
}
