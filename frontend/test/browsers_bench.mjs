// The Browsers screen's figures in Debian's chromium: one keystroke in the
// browser lock's filter over the whole catalogue (the input event, the rows
// redrawn and laid out), and CheckRules for 1,000 rule lines through the
// bridge (the page's call to the engine's parser and back). Prints a
// table; called by bench/browsers_bench with one JSON argument:
// {program, root, keystrokes, checks}.
import { openChromium, startBrisel, T } from './chromium.mjs';
import { readFileSync } from 'node:fs';

const cfg = JSON.parse(process.argv[2]);


// In the page: types each word a letter at a time and deletes it again,
// timing each keystroke from the input event to the rows laid out.
function typing(words) {
  const box = document.getElementById('lock-filter');
  const times = [];
  const key = (value) => {
    const t = performance.now();
    box.value = value;
    box.dispatchEvent(new Event('input'));
    document.getElementById('lock-catalogue').getBoundingClientRect();
    void document.body.offsetHeight;
    times.push(performance.now() - t);
  };
  for (const w of words) {
    for (let i = 1; i <= w.length; i++) key(w.slice(0, i));
    for (let i = w.length - 1; i >= 0; i--) key(w.slice(0, i));
  }
  return { times };
}

// In the page: CheckRules over 1,000 mixed lines, n times.
async function checking(n) {
  const lines = Array.from({ length: 1000 }, (_, i) => [
    `site${i}.example.com`, `*://*.shop${i}.example.org/*`, `/^(m|mobile)\\.news${i}\\./i`, `||ads${i}.example.net^`,
    `example${i}.com/path`][i % 5]);
  const times = [];
  let found = 0;
  for (let k = 0; k < n; k++) {
    const t = performance.now();
    const r = await window.brisel.call('CheckRules', { lines });
    times.push(performance.now() - t);
    found = r.length;
  }
  return { times, found };
}

// brisel's processor time so far, in ms (user and system; Linux ticks of 10 ms).
const cpuOf = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) * 10;
};

const sorted = (a) => [...a].sort((x, y) => x - y);
const median = (a) => sorted(a)[Math.floor(a.length / 2)];
const p99 = (a) => sorted(a)[Math.min(a.length - 1, Math.floor(a.length * 0.99))];
const ms = (v) => `${v.toFixed(2)} ms`;

const running = await startBrisel(cfg.program, cfg.root);
const { browser, close } = await openChromium('brisel-browsers-bench');
try {
  const page = await browser.newPage();
  await page.goto(running.url);
  await page.waitForSelector('body[data-ready="true"]', T);
  await page.evaluate(async () => { (await import('/main.js')).switchTo('browsers', 'lock'); });
  await page.waitForSelector('#lock-filter', T);
  const words = ['opera', 'tor browser', 'EXE', 'zz', 'chrome', 'yandex', 'browser.exe'];
  const reps = Math.max(1, Math.ceil(cfg.keystrokes / words.reduce((n, w) => n + 2 * w.length, 0)));
  await page.evaluate(typing, words);
  const keys = await page.evaluate(typing, Array.from({ length: reps }, () => words).flat());
  const total = await page.$$eval('#lock-catalogue .row', (n) => n.length);
  const cpu0 = cpuOf(running.child.pid);
  const checks = await page.evaluate(checking, cfg.checks);
  const cpuPerCall = (cpuOf(running.child.pid) - cpu0) / cfg.checks;
  const inFrame = (100 * keys.times.filter((t) => t <= 16).length) / keys.times.length;
  console.log('| figure | median | p99 | slowest | goal |\n|---|---|---|---|---|');
  console.log(`| a keystroke in the lock's filter, ${total} browsers (${keys.times.length} keys) | ${ms(median(keys.times))} | ${ms(p99(keys.times))} | ${ms(Math.max(...keys.times))} | 16 ms |`);
  console.log(`| keystrokes within one frame (16 ms) | ${inFrame.toFixed(1)} % | | | |`);
  console.log(`| CheckRules, ${checks.found} lines through the bridge (${cfg.checks} calls) | ${ms(median(checks.times))} | ${ms(p99(checks.times))} | ${ms(Math.max(...checks.times))} | 50 ms |`);
  console.log(`| brisel's processor time per CheckRules call | ${ms(cpuPerCall)} | | | |`);
} finally {
  await close();
  running.child.kill('SIGTERM');
}
