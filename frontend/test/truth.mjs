// Drives Debian's chromium against the interface on a machine whose
// accountability partner holds the key and which has no settings password,
// and reports as one JSON object what the person sees: a pause asks for
// the partner's code, by name, in a plain field, and a wrong code is called
// a wrong code; the Websites screen's head, tab counts and note on open
// browsers; a recovery tool's refusal on Apps and in a plan's save; the groups card during a hard moment. Called with one JSON argument: {url, shots, secret (the partner's key)}.
import { createHmac } from 'node:crypto';
import { runSteps, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

// The partner's phone: the six-digit code of a base32 secret now.
function code(secret) {
  const bits = [...secret.toUpperCase()].map((c) => 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'.indexOf(c).toString(2).padStart(5, '0')).join('');
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const step = Buffer.alloc(8);
  step.writeBigUInt64BE(BigInt(Math.floor(Date.now() / 30000)));
  const h = createHmac('sha1', key).update(step).digest();
  const at = h[h.length - 1] & 15;
  return String((h.readUInt32BE(at) & 0x7fffffff) % 1000000).padStart(6, '0');
}

const toasts = (page) => page.$$eval('.toast', (n) => n.map((t) => ({
  title: t.querySelector('strong').textContent, body: (t.querySelector('p') || { textContent: '' }).textContent,
})));

// The dialog as drawn: its title, its text, and the field it asks in.
const dialog = (page) => page.evaluate(() => {
  const d = document.getElementById('dialog');
  const input = d.querySelector('input');
  return { title: d.querySelector('h2').textContent, body: d.querySelector('p').textContent,
    label: input.getAttribute('aria-label'), type: input.type, field: d.querySelector('.field span').textContent };
});

async function partnerPause(page, out) {
  await page.click('.card button:has-text("5 minutes")');
  await page.waitForSelector('#dialog[open] input', T);
  out.pauseAsk = await dialog(page);
  await shoot(page, cfg.shots, 'truth-partner-pause');
  await page.fill('#dialog input', '000000');
  await page.click('#dialog button[type=submit]');
  await page.waitForSelector('.toast.bad', T);
  out.pauseWrong = await toasts(page);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await page.click('.card button:has-text("5 minutes")');
  await page.waitForSelector('#dialog[open] input', T);
  await page.fill('#dialog input', code(cfg.secret));
  await page.click('#dialog button[type=submit]');
  await page.waitForSelector('.toast', T);
  out.pausedWith = await page.textContent('.toast strong');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
}

// The Websites screen's head, its tabs' counts and the note on browsers
// already open, on both tabs.
async function websites(page, out) {
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await page.click('.nav-item[data-screen="websites"]');
  await page.waitForSelector('#websites', T);
  const seen = () => page.evaluate(() => ({
    subtitle: document.querySelector('.titles .subtitle')?.textContent ?? null,
    tabs: [...document.querySelectorAll('.tabs .tab')].map((t) => [t.querySelector('span').textContent, (t.querySelector('.count') || {}).textContent]),
    note: [...document.querySelectorAll('#websites aside.note')].filter((n) => n.textContent.startsWith('Already-open'))
      .map((n) => [...n.querySelectorAll('strong, p')].map((p) => p.textContent)),
  }));
  out.websites = { lists: await seen() };
  await shoot(page, cfg.shots, 'truth-websites');
  await page.click('.tabs .tab:has-text("Your rules")');
  await page.waitForSelector('#allow-site', T);
  out.websites.rules = await seen();
  await page.waitForFunction(() => document.querySelectorAll('#rules-block[aria-busy], #rules-allow[aria-busy]').length === 0, null, T);
  out.websites.findings = await page.$$eval('.findings li', (n) => n.map((li) => [li.querySelector('code').textContent, li.className, li.querySelector('span').textContent]));
  // A finding, however long its rule, stays inside its card: the rules that
  // overflow it, and whether every line of its sentence can be read there.
  const outside = () => page.$$eval('.findings li', (n) => n.filter((li) => {
    const card = li.closest('.card').getBoundingClientRect();
    return [li, ...li.children].some((x) => x.getBoundingClientRect().right > card.right + 0.5 || x.scrollWidth > x.clientWidth + 0.5);
  }).map((li) => li.querySelector('code').textContent.slice(0, 16)));
  out.websites.findingsOutside = await outside();
  // The same in a window 600 px wide, where nothing may be wider than the page.
  await page.setViewportSize({ width: 600, height: 860 });
  out.websites.narrow = { outside: await outside(),
    overflow: await page.evaluate(() => document.getElementById('page').scrollWidth - document.getElementById('page').clientWidth) };
  await page.evaluate(() => document.getElementById('rules-block').scrollIntoView());
  await shoot(page, cfg.shots, 'truth-rules-narrow');
  await page.setViewportSize({ width: 1280, height: 860 });
  await shoot(page, cfg.shots, 'truth-rules', { whole: true });
}

// The groups card before and during a hard moment, with a plan that blocks
// Games on a day that is not today.
const games = (page) => page.evaluate(() => {
  const c = [...document.querySelectorAll('#groups .chip')].find((x) => x.textContent.startsWith('Games'));
  return c ? { on: c.classList.contains('on'), when: (c.querySelector('.chip-when') || { textContent: '' }).textContent } : null;
});
async function hardMoment(page, out) {
  await page.click('.nav-item[data-screen="dashboard"]');
  await page.waitForSelector('#groups .chip', T);
  out.gamesBefore = await games(page);
  // One height for every chip, and each check on the line of its name.
  out.chipLayout = await page.$$eval('#groups .chip', (chips) => ({
    heights: [...new Set(chips.map((c) => Math.round(c.getBoundingClientRect().height)))].length,
    checksBeside: chips.filter((c) => c.querySelector('svg')).every((c) => {
      const a = c.querySelector('svg').getBoundingClientRect(), b = c.querySelector('span').getBoundingClientRect();
      return Math.abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) < 3 && a.right <= b.left;
    }),
  }));
  await page.click('#hard-moment-card button:has-text("Hard moment")');
  await page.click('#dialog [data-hours="1"]');
  await page.click('#dialog button.primary:has-text("Lock it down")');
  await page.waitForSelector('#calm', T);
  await page.click('.nav-item[data-screen="dashboard"]');
  await page.waitForFunction(() => document.getElementById('hard-moment-card')?.textContent.startsWith('Hard moment until'), null, T);
  await page.waitForSelector('#groups .chip', T);
  out.gamesDuring = await games(page);
  out.planDuring = await page.evaluate(async () => (await import('/main.js')).state.dash.plans);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await page.evaluate(() => document.getElementById('groups').scrollIntoView());
  await shoot(page, cfg.shots, 'truth-hard-moment-groups');
}

// Types text into a screen's entry field and presses Enter; answers the
// refusal shown, after the shot named (when one is) and dismissing it.
async function refused(page, screen, field, text, shot) {
  await page.click(`.nav-item[data-screen="${screen}"]`);
  await page.waitForSelector(field, T);
  await page.fill(field, text);
  await page.press(field, 'Enter');
  await page.waitForSelector('#page > .alert.bad', T);
  const said = await page.$eval('#page > .alert.bad strong', (s) => s.textContent);
  const kept = await page.inputValue(field);
  if (shot) await shoot(page, cfg.shots, shot);
  await page.click('#page > .alert button:has-text("Dismiss")');
  return { said, kept };
}

// A recovery tool typed on Apps: the refusal names the switch that allows
// it, not a command-line flag; a folder Windows needs on Files is named as
// typed, its backslashes single.
async function refusals(page, out) {
  out.recoveryTool = await refused(page, 'apps', '#app-entry', 'cmd.exe');
  out.windowsFolder = await refused(page, 'files', '#path-entry', 'C:\\Windows\\Fonts', 'truth-files-refusal');
}

// A recovery tool added to a plan: the plan's save is refused in a
// sentence naming the switch, not a setting's path or a command-line flag;
// the change is then discarded.
async function planRefusal(page, out) {
  await page.click('.nav-item[data-screen="plans"]');
  await page.click('.plan-row[data-plan="games"]');
  await page.waitForSelector('input[aria-label="Program to add"]', T);
  await page.fill('input[aria-label="Program to add"]', 'cmd.exe');
  await page.press('input[aria-label="Program to add"]', 'Enter');
  await page.waitForFunction(() => !document.getElementById('actionbar').hidden
    && document.querySelector('#actionbar strong').classList.contains('error'), null, T);
  out.planRefusal = await page.$eval('#actionbar', (b) => ({ title: b.querySelector('strong').textContent, body: b.querySelector('p').textContent }));
  out.planToasts = await page.$$eval('.toast', (n) => n.map((t) => t.textContent));
  await shoot(page, cfg.shots, 'truth-plan-refusal');
  await page.click('#actionbar button:has-text("Discard")');
  await page.waitForFunction(() => document.getElementById('actionbar').hidden, null, T);
}

await runSteps('brisel-truth-chromium', cfg.url, { partnerPause, websites, refusals, planRefusal, hardMoment });
