// Settings save themselves: an edit changes the draft, and 600 ms after the
// last edit it is sent in one quiet save, which the program writes only
// when it costs nothing. A change that weakens protection, or that Windows
// must approve, comes back unwritten and is held in the action bar with
// the reason, written only when pressed. Every save is one call, and the
// page acts on its one answer alone: written, held until a time, the
// password or the partner's code needed (the answer says which), a wrong
// one, Windows' permission needed, or refused. The draft remembers the
// settings it began from and sends them as the base, so what changed
// elsewhere meanwhile is kept.
import { restartAfter } from './restartwait.js';
import * as api from './api.js';
import { plainName } from './partnerwords.js';

export const DEBOUNCE_MS = 600;

// Why a saved change may not show in a browser that is already open.
export const BROWSER_CACHE = 'A browser that is already open keeps its own DNS cache, so close and reopen it to be sure a change has taken effect.';

// The settings password's words.
export const PASSWORD_KEY = Object.freeze({
  kind: 'password', code: false, label: 'Settings password', placeholder: 'Settings password',
  missing: 'The settings password is needed', why: 'This change takes protection away, so it has to be confirmed.',
  wrong: 'That password is not correct', wrongMore: 'Nothing was changed. Try again, or discard the change.',
});

// What unlocks a weakening change: the partner's code, the password, or
// nothing.
export function keyNeeded(settings) {
  const p = (settings && settings.protection) || {};
  if (p.partner && p.partner.key) {
    const name = plainName(p.partner.name) || 'your partner';
    return {
      kind: 'partner', code: true, label: `Code from ${name}'s phone`, placeholder: `${name}'s code`,
      missing: `The code from ${name}'s phone is needed`,
      why: `This takes protection away, so ${name} has to agree to it. Ask ${name} for the code their phone shows now.`,
      wrong: 'That code is not correct',
      wrongMore: 'Nothing was changed. The code changes every 30 seconds, so ask for the one showing now.',
    };
  }
  return p.password_hash ? PASSWORD_KEY : null;
}

// The words for the secret an answer names ('partner' or 'password'); the
// partner's name comes from the settings. Nothing named: nothing asked.
export function keyFor(secret, settings) {
  if (secret === 'partner') {
    const p = (settings && settings.protection) || {};
    return keyNeeded({ protection: { partner: { ...(p.partner || {}), key: (p.partner && p.partner.key) || 'set' } } });
  }
  return secret === 'password' ? PASSWORD_KEY : null;
}

const NO_KEY = { missing: 'The settings password is needed', why: 'This change takes protection away, so it has to be confirmed.' };
const clone = (v) => JSON.parse(JSON.stringify(v));

// The save flow over the page's state. `ui` gives: render(), toast(kind,
// title, body), bar() -> {password(): text, showPassword(key|null),
// markWrong(), clearMark(), paint()}, reload(), label(text), and
// optionally wrote() (told as soon as a save is written, before reload).
export function createSaver(state, bridge, ui) {
  const s = state;
  let timer = null;
  let generation = 0;

  function draft() {
    if (!s.draft) {
      s.draft = clone(s.dash.settings);
      s.draftBase = clone(s.dash.settings);
      generation++;
    }
    return s.draft;
  }

  function markDirty() {
    ui.render();
    clearTimeout(timer);
    ui.label('saving');
    timer = setTimeout(settle, DEBOUNCE_MS);
  }

  function needsBar() { return !!(s.weakens || s.autoBlocked || s.saveProblem); }

  function refreshBar() {
    if (!s.draft) {
      s.weakens = null; s.autoBlocked = false; s.saveProblem = null; s.asked = '';
      ui.bar().hide();
      return;
    }
    if (needsBar()) showBar(); else ui.bar().hide();
  }

  // The secret the last answer asked for, in the page's words.
  function askedKey() { return keyFor(s.asked, s.dash && s.dash.settings); }

  function showBar() {
    const key = askedKey();
    ui.bar().show({ key, message: barMessage(), canSave: canSave(key) });
  }

  function barMessage() {
    if (s.saveProblem) return { title: s.saveProblem.title, body: s.saveProblem.body, error: true };
    if (s.weakens) {
      const d = s.weakens.delay;
      return { title: 'This change needs confirming', body: `${d ? `It weakens protection, so it will wait ${d}: ` : 'It weakens protection: '}${s.weakens.reasons.join('; ')}` };
    }
    return { title: 'This change needs permission', body: 'These settings are protected, so Windows asks before they change.' };
  }

  function canSave(key) {
    if (s.busy) return false;
    return !(key && !ui.bar().password());
  }

  // The autosave: one quiet save, unless the bar already waits for a press.
  async function settle() {
    timer = null;
    if (!s.draft) { ui.label(''); return; }
    if (s.busy) { timer = setTimeout(settle, DEBOUNCE_MS); return; }
    if (s.autoBlocked) { ui.label(''); showBar(); return; }
    await save(true);
  }

  function markPasswordWrong(title, body) {
    ui.bar().markWrong();
    s.saveProblem = { title, body };
    showBar();
    ui.toast('bad', title, body);
  }

  function saveFailed(text, quiet) {
    ui.label('');
    s.saveProblem = { title: 'The change was not saved', body: text };
    s.autoBlocked = true;
    showBar();
    if (!quiet) ui.toast('bad', 'The change was not saved', text);
  }

  async function save(quiet) {
    if (s.busy) return;
    if (!s.draft) { ui.label(''); return; }
    const key = askedKey();
    if (!quiet && key && !ui.bar().password()) {
      markPasswordWrong(key.missing, key.why);
      return;
    }
    clearTimeout(timer);
    s.busy = true;
    showBarIfUp();
    const password = quiet ? '' : ui.bar().password();
    const mine = generation;
    // A copy: edits made while the save is on its way stay the draft's.
    const sent = clone(s.draft);
    let r;
    try {
      r = await api.saveSettings(bridge.call, sent, password, s.draftBase, !!quiet);
      if (r && needsElevation(r) && !quiet) {
        ui.toast('info', 'Windows will ask for permission', 'These settings are protected.');
        r = await api.saveSettingsElevated(bridge.call, sent, password, s.draftBase);
      }
    } catch (e) {
      r = { ok: false, error: e.message };
    }
    s.busy = false;
    r = r || {};
    if (quiet && (r.outcome === 'toConfirm' || needsElevation(r))) {
      // Nothing was written: a draft discarded meanwhile is simply gone.
      if (s.draft && generation === mine) held(r, sent);
      else ui.label('');
      return;
    }
    if (r.ok && ui.wrote) ui.wrote();
    answered(r, quiet, sent);
    await ui.reload();
  }

  const needsElevation = (r) => r.outcome === 'needsElevation' || !!r.needsElevation;

  // A quiet save the program wrote nothing of: the change weakens
  // protection, or Windows must approve it, so the bar waits for a press.
  function held(r, sent) {
    ui.label('');
    if (r.outcome === 'toConfirm') {
      s.weakens = { reasons: r.weakens || [], delay: r.delay || '' };
      s.asked = r.secret || '';
    } else {
      s.autoBlocked = true;
    }
    showBar();
    // Edits made meanwhile take their own turn, and may weaken nothing.
    if (JSON.stringify(s.draft) !== JSON.stringify(sent) && !s.autoBlocked) {
      clearTimeout(timer);
      timer = setTimeout(settle, DEBOUNCE_MS);
    }
  }

  function showBarIfUp() { if (needsBar()) showBar(); }

  function answered(r, quiet, sent) {
    if (r.secret) s.asked = r.secret;
    const key = askedKey();
    const k = key || NO_KEY;
    if (r.outcome === 'needsSecret' || r.needsPassword) {
      s.autoBlocked = true;
      ui.label('');
      markPasswordWrong(k.missing, k.why);
    } else if (r.outcome === 'wrongSecret' || r.wrongPassword) {
      ui.label('');
      const body = r.error && key && key.kind === 'partner' ? r.error : (key ? key.wrongMore : 'Nothing was changed. Try again, or discard the change.');
      markPasswordWrong(key ? key.wrong : 'That password is not correct', body);
    } else if (r.ok) {
      // The title bar's "Saving…" (an edit's autosave was waiting) gives way
      // to "Saved" only for a quiet save; a toast says it otherwise.
      const waits = r.outcome === 'held' || !!(r.delayed && r.delayed.length);
      ui.label(quiet && !waits ? 'saved' : '');
      if (waits) ui.toast('warn', 'Saved, and waiting', `It weakens protection, so it takes effect in ${r.delay}.`);
      else if (!quiet) ui.toast('ok', 'Saved', BROWSER_CACHE);
      s.dash.settings = clone(sent);
      s.weakens = null; s.notice = null; s.saveProblem = null; s.autoBlocked = false; s.asked = '';
      ui.bar().clearMark();
      ui.bar().hide();
      if (s.draft && JSON.stringify(s.draft) !== JSON.stringify(sent)) keepLaterEdits(sent);
      else { s.draft = null; s.draftBase = null; }
      restartAfter(r.restartRequired);
    } else {
      saveFailed(r.error || 'The settings could not be saved.', quiet);
    }
  }

  // Edits made while a save was on its way: they begin from what was just
  // written and take their own turn through the flow.
  function keepLaterEdits(written) {
    s.draftBase = clone(written);
    clearTimeout(timer);
    ui.label('saving');
    timer = setTimeout(settle, DEBOUNCE_MS);
  }

  function discard() {
    clearTimeout(timer);
    timer = null;
    generation++;
    s.draft = null; s.draftBase = null; s.weakens = null; s.saveProblem = null; s.autoBlocked = false; s.notice = null;
    s.asked = '';
    ui.label('');
    refreshBar();
    ui.render();
  }

  // Settles a draft at once (the window is being hidden).
  function settleNow() {
    if (!s.draft) return;
    clearTimeout(timer);
    settle();
  }

  return { draft, markDirty, save, discard, refreshBar, settleNow };
}
