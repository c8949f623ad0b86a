// The upstream resolver's choices on the Settings screen: which providers
// are offered and how they are grouped, which transports a provider
// offers, and choosing a provider without leaving an impossible transport.
// Pure: catalogue rows are data from the program.

export const TRANSPORT_LABELS = Object.freeze({
  doh: 'DNS-over-HTTPS', dot: 'DNS-over-TLS', plain: 'Plain DNS (unencrypted)',
});
// The strongest first.
const TRANSPORT_ORDER = Object.freeze(['doh', 'dot', 'plain']);

export const transportLabel = (t) => (Object.hasOwn(TRANSPORT_LABELS, t) ? TRANSPORT_LABELS[t] : String(t ?? ''));

export function providerOf(catalog, id) {
  return ((catalog && catalog.providers) || []).find((p) => p.id === id) || null;
}

const blocks = (p) => p.blocks || {};

// The provider groups of the select, empty ones left out: every provider
// that is not retired, plus the chosen one when it is, so the select
// always shows what is stored.
export function providerGroups(catalog, chosen) {
  const offered = ((catalog && catalog.providers) || []).filter((p) => !p.retired || p.id === chosen);
  const option = (p) => ({ value: p.id, label: p.retired ? `${p.name} (retired)` : p.name });
  const groups = [
    { label: 'Blocks adult content upstream', test: (b) => b.adult },
    { label: 'Other upstream filtering', test: (b) => !b.adult && (b.malware || b.ads) },
    { label: 'No filtering (Brisel does the blocking)', test: (b) => !b.adult && !b.malware && !b.ads },
  ];
  return groups.map((g) => ({ label: g.label, options: offered.filter((p) => g.test(blocks(p))).map(option) }))
    .filter((g) => g.options.length);
}

// What a provider blocks itself, in words: "adult content, malware".
export function blocksWords(p) {
  const b = blocks(p || {});
  return [b.adult && 'adult content', b.malware && 'malware', b.ads && 'ads'].filter(Boolean).join(', ');
}

// The transports a provider offers, strongest first; with none chosen,
// the catalogue's.
export function transportsOf(provider, catalog) {
  if (!provider) return (catalog && catalog.transports) || [...TRANSPORT_ORDER];
  const has = { doh: !!provider.doh, dot: !!provider.dot, plain: !!(provider.plain && provider.plain.length) };
  return TRANSPORT_ORDER.filter((t) => has[t]);
}

export function transportHint(provider) {
  if (!provider) return 'Encrypted where the resolver offers it.';
  const ts = transportsOf(provider);
  if (ts.length >= 3) return 'Encrypted where the resolver offers it.';
  const words = ts.map(transportLabel);
  const list = words.length > 1 ? `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}` : words.join('');
  return `${provider.name} offers only ${list}.`;
}

// Chooses a provider in the draft, moving the transport to the provider's
// strongest when the current one is not among its transports, so no
// impossible pair is saved.
export function chooseProvider(draft, id, catalog) {
  draft.upstream ||= {};
  draft.upstream.provider = id;
  const p = providerOf(catalog, id);
  if (!p) return;
  const offered = transportsOf(p, catalog);
  if (offered.length && !offered.includes(draft.upstream.transport)) [draft.upstream.transport] = offered;
}
