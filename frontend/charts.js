// The figures' drawings: the axis scale, smoothing and words of the
// activity chart (pure), the sparkline and the bar list.
import { el, num } from './dom.js';

// The axis for a peak: {top, lines}, 3 to 5 lines of a round step.
export function niceScale(v) {
  const peak = Math.max(v, 1);
  const mag = 10 ** Math.floor(Math.log10(peak));
  for (const m of [1, 2, 2.5, 5, 10]) {
    const step = Math.max(1, m * mag);
    const lines = Math.ceil(v / step);
    if (lines >= 3 && lines <= 5) return { top: step * lines, lines, step };
  }
  const top = Math.max(4, Math.ceil(v / mag) * mag);
  return { top, lines: 4, step: top / 4 };
}

// `count` points on a Catmull-Rom curve through the values, each clamped
// between 0 and the series' maximum.
export function spline(values, count) {
  const n = values.length;
  if (n < 2) return values.slice();
  const max = Math.max(...values);
  const at = (i) => values[Math.min(n - 1, Math.max(0, i))];
  const out = [];
  for (let s = 0; s < count; s++) {
    const x = count === 1 ? 0 : (s / (count - 1)) * (n - 1);
    const i = Math.min(Math.floor(x), n - 2);
    const t = x - i;
    const p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    const y = 0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
    out.push(Math.min(max, Math.max(0, y)));
  }
  return out;
}

// How long before the last hour a bucket is, in words.
export const hoursAgo = (n) => (n === 0 ? 'this hour' : `${n} hour${n === 1 ? '' : 's'} ago`);

// The five labels under a chart spanning `span` hours: the whole span,
// three quarters, half, a quarter and none of it before now.
export const axisHours = (span) => [1, 0.75, 0.5, 0.25, 0].map((f) => {
  const h = Math.round(span * f);
  return h === 0 ? 'now' : `${h}h ago`;
});

// The bucket nearest a horizontal position (0 at the left edge, 1 at the
// right) among n buckets: figures are read by bucket, never smoothed.
export const nearestBucket = (at, n) => Math.min(n - 1, Math.max(0, Math.round(at * (n - 1))));

// A small line over a flat wash, scaled to the series' own maximum.
export function sparkline(values) {
  if (!Array.isArray(values) || values.length < 2) return null;
  const max = Math.max(1, ...values);
  const pts = values.map((v, i) => `${(i / (values.length - 1)) * 100},${3 + (1 - v / max) * 22}`);
  return el('svg:svg', { class: 'spark', viewBox: '0 0 100 28', preserveAspectRatio: 'none', 'aria-hidden': 'true' },
    el('svg:polygon', { class: 'wash', points: `0,28 ${pts.join(' ')} 100,28` }),
    el('svg:polyline', { class: 'line', points: pts.join(' '), 'vector-effect': 'non-scaling-stroke' }));
}

// Rows of a name and a count, each with its bar as its background.
export function barlist(items, { danger = false, empty = 'Nothing yet.' } = {}) {
  if (!items || !items.length) return el('p', { class: 'empty inline', text: empty });
  const top = Math.max(...items.map((i) => i.count || 0), 1);
  return el('ul', { class: `barlist${danger ? ' danger' : ''}` }, items.map((i) => {
    const li = el('li', {}, el('span', { class: 'name', text: i.name }), el('span', { class: 'count', text: num(i.count) }));
    // Through the style object: the page's security policy refuses style attributes.
    li.style.setProperty('--w', `${Math.max(1.5, ((i.count || 0) / top) * 100)}%`);
    return li;
  }));
}
