// The peer engine (@ghostery/adblocker) on the same lists and the same
// request stream as bench/adfilter_bench, printing the same figures; with a
// second argument it writes one verdict a line ("1" or "0").
// usage: node --expose-gc driver.mjs <requests.tsv> [verdicts.txt]
import { readFileSync, writeFileSync } from 'node:fs';
import { FiltersEngine, Request } from '@ghostery/adblocker';

const data = process.env.BRISEL_DATA_DIR || '../shared/data';
const lists = ['easylist.txt', 'easyprivacy.txt', 'adguard-tracking.txt', 'adguard-phishing.txt'];
const types = { document: 'main_frame', script: 'script', image: 'image', stylesheet: 'stylesheet',
  xhr: 'xmlhttprequest', subdocument: 'sub_frame', font: 'font', media: 'media', ping: 'ping', other: 'other' };

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((l) => {
  const [page, url, type] = l.split('\t');
  return { page, url, type: types[type] || 'other' };
});
const texts = lists.map((n) => readFileSync(`${data}/${n}`, 'utf8'));

const rss = () => { if (global.gc) global.gc(); return process.memoryUsage().rss; };
const before = rss();
let t0 = process.hrtime.bigint();
const engine = FiltersEngine.parse(texts.join('\n'), { loadCosmeticFilters: true, loadNetworkFilters: true });
const buildMs = Number(process.hrtime.bigint() - t0) / 1e6;
const after = rss();
console.log(`lists: ${lists.join(', ')}`);
console.log(`build        ${buildMs.toFixed(1)} ms`);
console.log(`memory       ${((after - before) / 1048576).toFixed(1)} MiB added by the engine (RSS ${(after / 1048576).toFixed(1)} MiB)`);

function print(what, ns) {
  ns.sort((a, b) => a - b);
  const mean = ns.reduce((a, b) => a + b, 0) / ns.length;
  console.log(`${what.padEnd(12)} n=${ns.length} median ${(ns[ns.length >> 1] / 1000).toFixed(2)} us  p99 ${(ns[Math.floor(ns.length * 0.99)] / 1000).toFixed(2)} us  mean ${(mean / 1000).toFixed(2)} us`);
}

// Requests are made before timing, as the C++ side prepares its records.
const reqs = lines.map((l) => Request.fromRawDetails({ url: l.url, sourceUrl: l.page, type: l.type }));
for (const r of reqs) engine.match(r);
const ns = [];
const verdicts = [];
let blocked = 0;
for (const r of reqs) {
  t0 = process.hrtime.bigint();
  const m = engine.match(r);
  ns.push(Number(process.hrtime.bigint() - t0));
  const b = m.match && !m.exception;
  verdicts.push(b ? '1' : '0');
  blocked += b ? 1 : 0;
}
console.log(`requests     ${reqs.length}, blocked ${blocked} (${(100 * blocked / reqs.length).toFixed(1)}%)`);
print('Match', ns);

// No whole-host test in this engine: the nearest is a top-level load of the host's root.
const hns = [];
let whole = 0;
for (const l of lines) {
  const host = new URL(l.url).hostname;
  t0 = process.hrtime.bigint();
  const m = engine.match(Request.fromRawDetails({ url: `https://${host}/`, type: 'main_frame' }));
  hns.push(Number(process.hrtime.bigint() - t0));
  whole += m.match && !m.exception ? 1 : 0;
}
console.log(`hosts        ${whole} top-level loads blocked (its nearest to a whole-host test)`);
print('HostBlocked', hns);

const cns = [];
for (let i = 0; i < lines.length; i += 10) {
  const u = new URL(lines[i].page);
  t0 = process.hrtime.bigint();
  engine.getCosmeticsFilters({ url: lines[i].page, hostname: u.hostname, domain: u.hostname, getBaseRules: true });
  cns.push(Number(process.hrtime.bigint() - t0));
}
print('Cosmetic', cns);
if (process.argv[3]) writeFileSync(process.argv[3], verdicts.join('\n') + '\n');
