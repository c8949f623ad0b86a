// Drives Debian's chromium through every box that takes a website's name:
// the blocklist's rules, "Allow a website for a while", a daily limit, a
// plan's websites and the sites that may still send notifications. Each
// name of a table is typed into each box and what the page said is
// reported, as one JSON object {words: {box: {name: text}}, added: {box:
// count added}}: a toast's title and sentence joined by " — ", or the blocklist
// check's finding. Called with one JSON argument: {url, shots, names}.
// Screenshots of each box's refusal of the first name in both themes.
import { runSteps, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);
const names = cfg.names;

const open = (page, screen) => page.click(`.nav-item[data-screen="${screen}"]`);
const tab = (page, name) => page.click(`.tabs button[role="tab"]:has-text("${name}")`);
const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

// What a toast said for the text typed into the box `input` (Enter): the
// toasts shown before are taken away first, so the one read is this one's.
async function toastFor(page, input, text) {
  await page.evaluate(() => { document.getElementById('toasts').replaceChildren(); });
  await page.fill(input, text);
  await page.press(input, 'Enter');
  await page.waitForSelector('#toasts .toast', T);
  return page.$eval('#toasts .toast', (t) => [t.querySelector('strong')?.textContent, t.querySelector('p')?.textContent]
    .filter(Boolean).join(' \u2014 '));
}

// Every name into one box, with a screenshot of the first refusal.
async function table(page, out, box, input, count) {
  out.words[box] = {};
  const before = await count();
  for (const [i, name] of names.entries()) {
    out.words[box][name] = await toastFor(page, input, name);
    if (i === 0) await shoot(page, cfg.shots, `site-box-${box}`);
  }
  out.added[box] = await count() - before;
}

async function blocklist(page, out) {
  out.words = {};
  out.added = {};
  await page.waitForSelector('#hero', T);
  await open(page, 'websites');
  await tab(page, 'Your rules');
  await page.waitForSelector('#rules-block', T);
  out.words.blocklist = {};
  // A second line, new each time, the check always has a finding for: once
  // its finding is shown, the engine has answered for this text.
  const findingOf = (page, n) => page.$$eval('.findings li', (lis, x) => lis
    .find((li) => li.querySelector('code')?.textContent === x)?.querySelector('span')?.textContent?.trim() || '', n);
  for (const [i, name] of names.entries()) {
    const marker = `z\u00FCrich${i}.example`;
    await page.fill('#rules-block', `${name}\n${marker}`);
    await page.dispatchEvent('#rules-block', 'change');
    await page.waitForFunction(([n, m]) => document.getElementById('rules-block')?.value === `${n}\n${m}`
      && [...document.querySelectorAll('.findings li code')].some((c) => c.textContent === m), [name, marker], T);
    out.words.blocklist[name] = await findingOf(page, name);
    if (i === 0) await shoot(page, cfg.shots, 'site-box-blocklist');
  }
  await page.fill('#rules-block', '');
  await page.dispatchEvent('#rules-block', 'change');
}

async function allowFor(page, out) {
  await table(page, out, 'allow-for', '#allow-site', () => page.$$eval('.allow-entry', (n) => n.length));
}

async function limit(page, out) {
  await open(page, 'usage');
  await page.waitForSelector('#usage', T);
  for (let i = 0; i < 20 && !(await page.$('input[aria-label="Website to limit"]')); i++) {
    await page.click('.tab:has-text("Daily limits")').catch(() => {});
    await sleep(250);
  }
  await table(page, out, 'limit', 'input[aria-label="Website to limit"]', () => page.$$eval('.limit[data-limit^="site:"]', (n) => n.length));
}

async function plan(page, out) {
  await open(page, 'plans');
  await page.waitForSelector('#plans .empty-state button', T);
  await page.click('#plans .empty-state button');
  await page.waitForSelector('.tile[data-template=work]', T);
  await page.click('.tile[data-template=work]');
  await page.waitForSelector('input[aria-label="Website to add"]', T);
  await table(page, out, 'plan', 'input[aria-label="Website to add"]', () => page.$$eval('#plans .tag', (n) => n.length));
}

async function notifications(page, out) {
  await open(page, 'browsers');
  const input = 'input[aria-label="Sites that may still send notifications"]';
  await page.waitForSelector(input, T);
  await page.$eval(input, (e) => e.scrollIntoView({ block: 'center' }));
  await table(page, out, 'notifications', input, () => page.$$eval(`.site-list .tag`, (n) => n.length));
}

await runSteps('brisel-siteboxes-chromium', cfg.url, { blocklist, allowFor, limit, plan, notifications }, {
  failed: async (page, out) => {
    out.shown = await page.$$eval('#toasts .toast', (n) => n.map((t) => t.textContent));
    await page.screenshot({ path: `${cfg.shots}/siteboxes-failed.png` });
  },
});
