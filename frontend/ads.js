// Ad blocking on the Websites screen: the group switches, what in-page ad
// blocking still lacks, and the one-switch way to do it completely. The
// draft is the settings draft; the question is asked by the caller.
import { joinAsSentence } from './sites.js';

export const AD_QUESTION = Object.freeze({
  title: 'Block every ad?',
  body: 'The blocklist stops ads that come from ad networks. Ads a website serves itself, YouTube\'s video ads among them, ' +
    'need Brisel\'s content filter: it installs its own certificate on this machine, decrypts HTTPS pages to take them out, ' +
    'and hides cookie banners too. Brisel can then read the websites you visit, email included. Banks, payment services, ' +
    'password managers, government and health sites are never decrypted, and the certificate is made so that it cannot be ' +
    'used for them. It also keeps browsers on this machine\'s DNS and proxy. Turning Ads off removes and deletes the ' +
    'certificate. Restart your browser afterwards.',
  networksOnly: 'Only ad networks',
  every: 'Block every ad',
});

const section = (draft, key) => (draft[key] ||= {});

// Switches a blocklist group in the draft, never listing it twice.
export function setGroup(draft, id, on) {
  const f = section(draft, 'filtering');
  const groups = (f.groups || []).filter((g) => g !== id);
  f.groups = on ? [...groups, id] : groups;
}

export const hasGroup = (draft, id) => (draft?.filtering?.groups || []).includes(id);

// What stops ads being blocked in the page, in the order they are named.
export function missingAdPieces(draft, hasWebFilter) {
  const wf = draft?.web_filter || {}, br = draft?.browsers || {};
  const out = [];
  if (hasWebFilter) {
    if (!wf.enabled) out.push('the content filter under Browsers');
    else {
      if (wf.block_quic === false) out.push('the HTTP/3 hold');
      if (!wf.filter_youtube) out.push('YouTube ad blocking');
    }
  }
  if (!br.lock_doh) out.push('the browser DNS-over-HTTPS lock');
  if (!br.lock_proxy) out.push('the browser proxy pin');
  return out;
}

// What the Ads row adds when the group is on but ads still show: the
// sentence after its description, the badge and the button; else null.
export function adsShortfall(draft, hasWebFilter) {
  if (!hasWebFilter || !hasGroup(draft, 'ads')) return null;
  const missing = missingAdPieces(draft, hasWebFilter);
  if (!missing.length) return null;
  const verb = missing.length === 1 ? 'is' : 'are';
  return { note: ` Browsers still show some ads, because ${joinAsSentence(missing)} ${verb} off.`,
    badge: 'some still show', button: 'Block them all' };
}

export function blockAdsCompletely(draft, hasWebFilter) {
  setGroup(draft, 'ads', true);
  if (hasWebFilter) Object.assign(section(draft, 'web_filter'), { enabled: true, block_quic: true, filter_youtube: true });
  Object.assign(section(draft, 'browsers'), { lock_doh: true, lock_proxy: true });
}

// Ads off takes the content filter with it; the browser locks stay.
export function adsOff(draft) {
  setGroup(draft, 'ads', false);
  if (draft.web_filter?.enabled) draft.web_filter.enabled = false;
}

// The Ads switch. `draft()` gives the current draft, read again after the
// question so an edit saved meanwhile is not lost; `ask()` resolves to
// 'every', 'networks' or nothing (dismissed). True when the draft changed.
export async function switchAds(on, { hasWebFilter, draft, ask }) {
  if (!on) { adsOff(draft()); return true; }
  if (!hasWebFilter) { blockAdsCompletely(draft(), false); return true; }
  const choice = await ask();
  if (choice === 'every') blockAdsCompletely(draft(), true);
  else if (choice === 'networks') setGroup(draft(), 'ads', true);
  else return false;
  return true;
}

// "Block them all" on an Ads group that is already on; `confirm()` is
// asked only when the content filter would be switched on by it.
export async function blockThemAll({ hasWebFilter, draft, confirm }) {
  if (hasWebFilter && !draft().web_filter?.enabled && !(await confirm())) return false;
  blockAdsCompletely(draft(), hasWebFilter);
  return true;
}
