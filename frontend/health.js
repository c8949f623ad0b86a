// What the health report means on screen: where a finding leads, the
// banner over the report, and the cards its findings fall into. Pure: the
// report is data from the program and every text in it is outside text.
import { screenOf } from './nav.js';
import { clockSeconds } from './focuslogic.js';

// A finding's "go" ("screen" or "screen:tab") as the place it opens, or
// null when it names nothing the sidebar lists.
export function healthDest(go) {
  if (typeof go !== 'string' || go === '') return null;
  const colon = go.indexOf(':');
  const screen = colon < 0 ? go : go.slice(0, colon);
  const item = screenOf(screen);
  if (!item) return null;
  return { screen, tab: colon < 0 ? undefined : go.slice(colon + 1), label: item.label };
}

// Only a protection that is missing leads anywhere: a finding in force, or
// one that could not be read, is never a link.
export function linkOf(item) {
  if (!item || (item.state !== 'off' && item.state !== 'gap')) return null;
  return healthDest(item.go);
}

export const BANNER_TEXT = 'A setting can say yes while the machine says no. That gap is what this screen is for.';

// The banner: bad with gaps, warning with only unknowns, good otherwise.
export function bannerOf(report) {
  const gaps = Number(report.gaps) || 0;
  const unknowns = Number(report.unknowns) || 0;
  return {
    kind: gaps > 0 ? 'bad' : unknowns > 0 ? 'warn' : 'ok',
    label: gaps > 0 ? 'Gaps found' : 'All in force',
    heading: String(report.summary || ''),
  };
}

// The findings by group, the groups in the order they first appear and
// the findings in report order within each.
export function groupsOf(items) {
  const byName = new Map();
  for (const item of items || []) {
    const name = String(item.group || '');
    if (!byName.has(name)) byName.set(name, []);
    byName.get(name).push(item);
  }
  return [...byName].map(([name, list]) => ({ name, items: list }));
}

// "Checked 14:05:09", or the line shown before any report is held.
export function checkedLine(report) {
  if (!report) return 'Read from this machine, not from the settings';
  const t = new Date(report.checkedAt);
  return Number.isNaN(t.getTime()) ? 'Checked' : `Checked ${clockSeconds(t)}`;
}
