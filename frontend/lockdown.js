// The Browsers screen's Lockdown tab: browser policies, the HTTPS content
// filter's switches, scam protection with the remote-access tools, and
// privacy. Every switch edits the settings draft; tool names come from the
// engine and sites from the person, and both stay text.
import { el } from './dom.js';
import { newSiteChoices, onUnlessFalse, setToolStopped, storedNewSiteDays, toolStopped } from './browserrules.js';
import { editDraft, setAt, settingRow, valueAt } from './settingrow.js';
import { siteListRow } from './sitelist.js';
import { badge, card, note, row } from './ui.js';
import { machineViews } from './browserviews.js';

const NEEDS_FILTER = 'Needs “Read and filter page content” above, which is off.';
const FILTER_WHY = 'Brisel installs its own certificate authority, then decrypts and re-signs HTTPS pages so it can filter what is inside them. '
  + 'It can read the sites you visit. It never decrypts banks, payment, password-manager, government and health sites, '
  + 'and it removes its certificate when this is turned off.';

function lockdownCard(ctx, s) {
  const f = (path, name, why) => settingRow(ctx, s, path, name, why);
  return card({ title: 'Browser lockdown' }, el('div', { class: 'rows' },
    f('browsers.lock_doh', 'Turn off DNS-over-HTTPS in browsers', 'A browser asking its own encrypted resolver would pass every block by.'),
    f('browsers.block_incognito', 'No private browsing', 'Private windows are turned off, so nothing slips past in one.'),
    f('browsers.lock_proxy', 'Pin the browser proxy to this machine\'s settings', 'A proxy set inside the browser cannot route round Brisel.'),
    f('browsers.block_proxy_extensions', 'Block VPN and proxy extensions', 'Extensions that tunnel traffic elsewhere cannot be installed.')));
}

function filterCard(ctx, s) {
  const on = valueAt(s, 'web_filter.enabled') === true;
  return card({ title: 'Filter page content' }, el('div', { class: 'rows' },
    settingRow(ctx, s, 'web_filter.enabled', 'Read and filter page content', FILTER_WHY,
      { badges: on && badge('decrypting HTTPS', 'warn', 'lock') }),
    on && settingRow(ctx, s, 'web_filter.block_quic', 'Hold browsers back from HTTP/3',
      'HTTP/3 travels over UDP, which the filter cannot read; browsers fall back to ordinary HTTPS.', { on: onUnlessFalse }),
    on && settingRow(ctx, s, 'web_filter.filter_youtube', 'Remove YouTube\'s video ads', 'Ads inside videos come from YouTube\'s own addresses, so only the page filter can take them out.')));
}

function remoteToolsRow(ctx, s) {
  const { remoteTools, remoteToolsError } = machineViews.get();
  const tools = remoteTools || [];
  const body = tools.length
    ? el('div', { class: 'checks' }, tools.map((t) => {
      const box = el('input', { type: 'checkbox', onchange: (e) => editDraft(ctx, (d) => setToolStopped(d, t.id, e.target.checked)) });
      box.checked = toolStopped(s, t.id);
      return el('label', { class: 'check-line', 'data-tool': t.id }, box, el('span', { text: t.name || t.id }));
    }))
    : el('p', { class: 'hint', text: remoteToolsError || 'The list of programs could not be read.' });
  return row({ name: 'Programs stopped', why: 'Untick one you use and trust. Ticking it again takes effect at once.', stacked: true, control: body });
}

function newSiteRow(ctx, s) {
  const { options, chosen } = newSiteChoices(valueAt(s, 'phishing.new_site_days'));
  const pick = el('select', { 'aria-label': 'Warn about sites registered',
    onchange: (e) => editDraft(ctx, (d) => setAt(d, 'phishing.new_site_days', storedNewSiteDays(e.target.value))) },
  options.map((o) => el('option', { value: String(o.days), text: o.label })));
  pick.value = String(chosen);
  return row({ name: 'Warn about sites registered', control: pick });
}

const siteList = (ctx, s, path, name, why) => siteListRow(ctx, s, {
  name, why, get: (x) => valueAt(x, path), set: (d, list) => setAt(d, path, list) });

function scamCard(state, ctx, s) {
  const filter = state.hasWebFilter;
  const filterOn = valueAt(s, 'web_filter.enabled') === true;
  const f = (path, name, why, opts) => settingRow(ctx, s, path, name, why, opts);
  const pageWarning = (path, name, why) => f(path, name, why,
    { badges: valueAt(s, path) === true && !filterOn && badge('needs page filtering', 'warn') });
  const warnings = ['phishing.warn_logins', 'phishing.stop_scam_pages', 'phishing.warn_new_sites'].some((p) => valueAt(s, p) === true);
  return card({ title: 'Scam protection' }, el('div', { class: 'rows' },
    f('browsers.block_notifications', 'Block notification requests from websites', 'Pages cannot ask to send notifications, the usual door for fake alerts.'),
    valueAt(s, 'browsers.block_notifications') === true && siteList(ctx, s, 'browsers.notification_sites', 'Sites that may still send notifications'),
    f('browsers.safe_browsing', 'Stop dangerous sites and downloads', 'The browser\'s own protection is kept on at its strictest.'),
    f('remote_access.block', 'Stop remote-access programs', 'Scammers ask people to install these to take over the computer.'),
    valueAt(s, 'remote_access.block') === true && remoteToolsRow(ctx, s),
    f('phishing.allow_pasted_commands', 'Stop pasted-command scams', 'A command copied from a web page is checked before it can be run.', { invert: true }),
    f('phishing.allow_rebinding', 'Stop web pages reaching your home network', 'A public name that answers with a private address is refused.', { invert: true }),
    f('phishing.block_lookalikes', 'Block addresses that imitate real sites', 'Names made to look like a well-known site, letter for letter, are blocked.'),
    filter && pageWarning('phishing.warn_logins', 'Warn before signing in on a fake page', 'A sign-in form on a page imitating another site is covered by a warning.'),
    filter && pageWarning('phishing.stop_scam_pages', 'Stop fake virus warnings', 'Pages that pretend the computer is infected are replaced by a warning.'),
    filter && pageWarning('phishing.warn_new_sites', 'Warn about websites that are only days old', 'Most scam sites are weeks old at most.'),
    filter && valueAt(s, 'phishing.warn_new_sites') === true && newSiteRow(ctx, s),
    filter && warnings && !filterOn && el('p', { class: 'hint row-hint', text: 'The page warnings work through “Read and filter page content” above, which is off, so no page is checked yet.' }),
    (valueAt(s, 'phishing.block_lookalikes') === true || valueAt(s, 'phishing.warn_logins') === true)
      && siteList(ctx, s, 'phishing.sites', 'Your own sites to protect', 'Addresses imitating these are treated as look-alikes too.')));
}

function privacyCard(state, ctx, s) {
  const filterOn = valueAt(s, 'web_filter.enabled') === true;
  const needs = (why) => (filterOn ? why : `${why} ${NEEDS_FILTER}`);
  const noiseOn = filterOn && valueAt(s, 'web_filter.fingerprint_noise') === true;
  return card({ title: 'Privacy' }, el('div', { class: 'rows' },
    settingRow(ctx, s, 'browsers.protect_webrtc', 'Hide this computer\'s addresses from WebRTC', 'Pages cannot learn the local network addresses through a video-call interface.'),
    state.hasWebFilter && settingRow(ctx, s, 'web_filter.strip_tracking_params', 'Remove tracking tags from links',
      needs('Tags such as utm_source and fbclid are taken off addresses before they are opened.'), { on: onUnlessFalse, disabled: !filterOn }),
    state.hasWebFilter && settingRow(ctx, s, 'web_filter.fingerprint_noise', 'Make this computer harder to fingerprint',
      needs('Pages get slightly varied answers to the questions used to recognise a computer.'), { disabled: !filterOn }),
    noiseOn && siteList(ctx, s, 'web_filter.fingerprint_noise_except', 'Left alone on these sites', 'Sites that break with it get the true answers.')));
}

export function lockdownTab(state, ctx, s) {
  return [
    note('Chrome and Edge pick changes up straight away', 'Brisel tells Chrome, Edge, Brave and Vivaldi to reload policy at once. Some settings, and all of Firefox, apply at the browser\'s next start. Each browser lists its policies at chrome://policy or about:policies.'),
    note('Why the browser says “Managed by your organization”', 'Every setting here is an enterprise policy in this computer\'s registry. Nothing is reported anywhere, and uninstalling Brisel removes it.'),
    lockdownCard(ctx, s),
    state.hasWebFilter && filterCard(ctx, s),
    note('Why this pairs with the DNS takeover', 'Brisel answers the names this computer looks up. A browser using its own encrypted resolver, a private proxy or a tunnelling extension would never ask, so these switches keep every browser asking.'),
    scamCard(state, ctx, s),
    privacyCard(state, ctx, s),
  ];
}
