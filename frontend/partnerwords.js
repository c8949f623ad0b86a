// The accountability partner's dialogs in words: when a code counts as
// typed, what a refusal says, and what removing a partner costs. Pure, so
// the wording is tested without a page.
// A partner's name as the page writes it into sentences: without the
// characters that set text direction, so a name holding a right-to-left
// override cannot turn the rest of a sentence round.
export const plainName = (name) => String(name ?? '').replace(/[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g, '').trim();

// The digits of a typed code: "123 456" and "123456" are the same code.
export const codeDigits = (typed) => String(typed || '').replace(/\D/g, '');

export function addReady({ code, needPassword, password }) {
  return codeDigits(code).length === 6 && (!needPassword || !!password);
}

// The problem line of the scan step after AddPartner refused.
export function addProblem(r) {
  if (r && r.wrongCode) { const t = String(r.error || ''); return t.charAt(0).toUpperCase() + t.slice(1); }
  if (r && r.wrongPassword) return 'That is not the settings password.';
  if (r && r.needsPassword) return 'The settings password is needed.';
  return (r && r.error) || 'The partner could not be added.';
}

// The partner's QR picture arrives as SVG text. It is shown as an image
// from a data: address, so nothing in it can become part of the page.
export function qrSource(svg) {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(String(svg || ''))}`;
}

// The code dialog of a removal, for "now" (the partner agrees) or not.
export function removeAsk(name, st, now) {
  const w = st && st.removeNowWaits ? `after the ${st.removeNowWaits} unblock delay` : 'straight away';
  if (now) {
    return { title: `Remove ${name} now?`, body: `Ask ${name} for the code their phone shows now. With it, ${name} is removed ${w}.`,
      label: `Code from ${name}'s phone` };
  }
  return {
    title: `Remove ${name} as your partner?`,
    body: `With the code from ${name}'s phone, ${name} is removed ${w}. Without one, leave the box empty: it waits ${(st && st.removeWaits) || ''}, and until then ${name}'s code is still the key.`,
    label: `Code from ${name}'s phone (optional)`,
  };
}

// The toast after RemovePartner answered r (a thrown call as {error}).
export function removeOutcome(r, name, code) {
  if (r && r.ok && r.delay) return { kind: 'info', title: `Held back for ${r.delay}`, body: `${name} stays your partner until then.` };
  if (r && r.ok) return { kind: 'ok', title: 'Partner removed', body: code ? `${name} agreed, with their code.` : '' };
  if (r && (r.needsPassword || r.wrongPassword)) {
    return { kind: 'bad', title: 'That code is not correct',
      body: 'Nothing was changed. The code changes every 30 seconds, so ask for the one showing now.' };
  }
  return { kind: 'bad', title: 'Could not remove the partner', body: (r && r.error) || '' };
}
