// Opens the window at an address whose one-time code was used already, and
// at the bare address with no code, in Debian's chromium, reporting what
// the page says in each as one JSON object ({used, missing}: the alert's
// title and text), with screenshots of the first at 900 px and 1280 px in
// both themes. Called with one JSON argument: {url, shots}.
import { runSteps, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

const alertOf = async (page) => {
  await page.waitForSelector('.alert strong', T);
  return page.$eval('.alert', (a) => ({ title: a.querySelector('strong').textContent, text: a.querySelector('p')?.textContent || '' }));
};

await runSteps('used-address', cfg.url, {
  async used(page, out) {
    out.used = await alertOf(page);
    await shoot(page, cfg.shots, 'used-address-wide');
    await page.setViewportSize({ width: 900, height: 600 });
    await shoot(page, cfg.shots, 'used-address-900');
  },
  async missing(page, out) {
    await page.goto(new URL('/', cfg.url).href);
    out.missing = await alertOf(page);
  },
});
