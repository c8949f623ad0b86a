// The Network screen: who this machine may ask for names (the DNS egress
// lockdown and its excepted resolvers) and the hosts-file watch. Edits go
// into the settings draft; addresses are the person's text and stay text.
import { el } from './dom.js';
import { shown } from './websiterules.js';
import { editDraft, settingRow, valueAt } from './settingrow.js';
import { badge, btn, card, emptyState, note, section } from './ui.js';

function egressCard(ctx, s) {
  const on = valueAt(s, 'egress.enabled') === true;
  const takeoverOff = valueAt(s, 'system_dns.apply') !== true;
  const dep = (path, name, why) => settingRow(ctx, s, path, name, why, { disabled: !on });
  return card({}, el('div', { class: 'rows' },
    settingRow(ctx, s, 'egress.enabled', 'Block DNS to everything but Brisel', 'Programs that ask another resolver directly get no answer, so they fall back to Brisel.',
      { badges: on && takeoverOff && badge('the takeover is off', 'bad', 'alert') }),
    dep('egress.block_dot', 'Also block DNS-over-TLS', 'Encrypted DNS on port 853 is refused too.'),
    dep('egress.block_known_doh', 'Also block known DNS-over-HTTPS addresses', 'The addresses of public encrypted resolvers are unreachable.'),
    dep('egress.allow_lan', 'Allow DNS to this machine\'s own network', 'The router and other resolvers on the local network may still be asked.')));
}

// A new exception's field stays the page's own until something is typed
// in it: an empty entry in the draft would be refused by the settings'
// check at the next quiet save, so only typed addresses reach the draft,
// and a field emptied takes its entry out.
function entryField(value, change, remove) {
  return el('div', { class: 'inline-form egress-entry' },
    el('input', { type: 'text', value, spellcheck: 'false', placeholder: '10.0.0.53   or   10.0.0.0/8', 'aria-label': 'Excepted address',
      onchange: (e) => change(e.target.value.trim()) }),
    btn('Remove', { icon: 'trash', size: 'small', title: 'Remove this exception', click: remove }));
}

// How many empty exception fields the person opened and has not filled or
// removed yet; they stay out of the draft until something is typed.
let blankFields = 0;

function exceptionsCard(ctx, s) {
  const allow = valueAt(s, 'egress.allow') || [];
  const blank = blankFields;
  const list = (d) => ((d.egress ||= {}).allow ||= []);
  const setEntry = (i, v) => editDraft(ctx, (d) => { if (v) list(d)[i] = v; else list(d).splice(i, 1); });
  const remove = (i) => editDraft(ctx, (d) => { list(d).splice(i, 1); });
  const unblank = () => { blankFields = Math.max(0, blankFields - 1); };
  const fill = (v) => { if (!v) return; unblank(); editDraft(ctx, (d) => { list(d).push(v); }); };
  const add = () => { blankFields = blank + 1; ctx.render(); };
  const fields = [...allow.map((a, i) => entryField(a, (v) => setEntry(i, v), () => remove(i))),
    ...Array.from({ length: blank }, () => entryField('', fill, () => { unblank(); ctx.render(); }))];
  return card({ title: 'Excepted resolvers', desc: 'Addresses or ranges that may still be asked directly.', actions: btn('Except an address', { icon: 'plus', click: add }) },
    fields.length ? fields
      : emptyState({ glyph: 'network', inline: true, title: 'No exceptions', why: 'Every resolver but Brisel is blocked when the switch above is on.' }));
}

export function networkView(state, ctx) {
  const s = shown(state) || {};
  return el('div', { class: 'stack', id: 'network' },
    section('DNS to other resolvers', 'Firewall rules that decide who may ask, rather than what the answer is.',
      note('What no blocklist can do', 'A program can carry its own resolver\'s address and ask it directly, never asking Brisel. Only the firewall can stop that.'),
      egressCard(ctx, s), exceptionsCard(ctx, s)),
    section('The hosts file', 'Windows reads it before it asks any DNS server.',
      note('Invisible to everything else here', 'A line in the hosts file answers a name before any resolver is asked, so neither blocklists nor the firewall see it.'),
      card({}, el('div', { class: 'rows' },
        settingRow(ctx, s, 'hosts.watch', 'Report entries added to the hosts file', 'A new line is noticed within seconds and reported.'),
        settingRow(ctx, s, 'hosts.revert', 'Remove entries that point a name at a real address', 'Lines that block a name are left; lines that send it somewhere else are taken out.',
          { disabled: valueAt(s, 'hosts.watch') !== true })))));
}
