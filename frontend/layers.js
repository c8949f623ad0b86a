// The protection layers as the Protection screen words them: how many are
// in place, and where a layer that is off is switched on. Pure, so the
// wording is tested without a page.
import { screenOf } from './nav.js';

export function layersSubtitle(layers) {
  const all = Array.isArray(layers) ? layers : [];
  return `${all.filter((l) => l && l.inPlace).length} of ${all.length} layers in place`;
}

// The link of a layer that is off: {label, go}, or null when the layer is in
// place or has nowhere to go. "screen#card" is a card further down a screen.
export function layerLink(layer) {
  if (!layer || layer.inPlace || typeof layer.go !== 'string' || !layer.go) return null;
  if (layer.go.includes('#')) return { label: 'Turn on below', go: layer.go };
  const s = screenOf(layer.go.split(':')[0]);
  return { label: `Open ${s ? s.label : 'settings'}`, go: layer.go };
}

// The password card's buttons: removing the password is offered only
// without a partner, because removing it then would need both the password
// and the partner's code, which one request cannot carry.
export function passwordButtons(settings) {
  const p = (settings && settings.protection) || {};
  const set = !!p.password_hash;
  const partner = !!(p.partner && p.partner.key);
  return { change: set ? 'Change password' : 'Set a password', remove: set && !partner };
}

// The settings look like protecting someone else: the browser lock and the
// end of private browsing both on, the pair setup's child goal adds.
export function forSomeoneElse(settings) {
  const s = settings || {};
  return !!(s.browser_lock && s.browser_lock.enabled && s.browsers && s.browsers.block_incognito);
}
