// The recovery page's fixed texts: the four engine commands that put the
// machine back, and the gaps of the last health report. Pure, so what the
// page offers on each machine is tested without a page.

export const SUPPORT_ADDRESS = 'support@brisel.app';
const PASSWORD_LINE = 'Remove the "password_hash" line from C:\\ProgramData\\Brisel\\settings.json';

export const HATCHES = Object.freeze([
  { id: 'web-filter', needsWebFilter: true, title: 'No internet in any browser',
    when: 'Pages fail to load while everything that is not a browser still works. Brisel\'s content filter changed this machine\'s proxy settings and is no longer listening.',
    command: 'brisel-svc -restore-web-filter',
    hint: 'Needs no administrator rights, because the settings it puts back are your own. Restart the browsers afterwards — they hold the old settings until they are fully closed.' },
  { id: 'dns', title: 'Nothing resolves at all',
    when: 'No program can reach anything by name. Brisel took over this machine\'s DNS and is not answering.',
    command: 'brisel-svc -restore-dns',
    hint: 'Needs an administrator prompt. It restores exactly what the adapters had before Brisel changed them, from a snapshot written before the first change.' },
  { id: 'service', title: 'The service cannot be stopped or removed',
    when: 'Uninstall protection is on and Add/Remove Programs will not finish.',
    command: 'brisel-svc -unlock-service',
    hint: `Needs an administrator prompt, and the settings password when one is set. Forgotten it? ${PASSWORD_LINE}; once the unblock delay has passed, this works without it.` },
  { id: 'doh', title: 'A browser still obeys a policy Brisel set',
    when: 'Encrypted DNS stays switched off, or a setting will not change, after Brisel has gone.',
    command: 'brisel-svc -restore-doh',
    hint: 'Needs an administrator prompt. It puts the browser policy back to exactly what was there before, including leaving alone anything Brisel did not set.' },
]);

// The hatches this machine can use: the content filter's only where it exists.
export const hatchesFor = (hasWebFilter) => HATCHES.filter((h) => !h.needsWebFilter || hasWebFilter === true);

// What is broken now, from the last health report: {title, lines} or null.
export function gapsOf(health) {
  const gaps = ((health && health.items) || []).filter((i) => i && i.state === 'gap');
  if (!gaps.length) return null;
  return {
    title: gaps.length === 1 ? 'One thing is not working right now' : `${gaps.length} things are not working right now`,
    lines: gaps.map((g) => (g.fix ? `${g.name} — ${g.fix}` : String(g.name || ''))),
  };
}
