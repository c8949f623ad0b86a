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

// The bare lower-case domain of a typed address, or '' when it is unusable.
export function normalizeSite(text) {
  let s = lowerAscii(trimAscii(String(text ?? '')));
  const scheme = s.indexOf('://');
  if (scheme >= 0) s = s.slice(scheme + 3);
  s = cutFrom(s, s.search(/[/?#]/));
  s = s.slice(s.lastIndexOf('@') + 1);
  s = cutFrom(s, s.lastIndexOf(':'));
  if (s.startsWith('www.')) s = s.slice(4);
  if (s.endsWith('.')) s = s.slice(0, -1);
  const bad = !s.includes('.') || s.includes('..') || /^[.-]/.test(s) || /[^a-z0-9.-]/.test(s);
  return bad ? '' : s;
}

// "a", "a and b", "a, b and c".
export function joinAsSentence(words) {
  const w = [...words];
  if (w.length < 2) return w.join('');
  return `${w.slice(0, -1).join(', ')} and ${w[w.length - 1]}`;
}
