// The hourly activity chart: all queries and the blocked ones per hour as
// two smoothed lines over a comb, the scale on the left, how long ago
// underneath, and a readout above that follows the pointer by bucket with
// a crosshair and a dot on each line. Only figures are drawn; nothing from
// outside reaches it.
import { compact, el, num, styled } from './dom.js';
import { axisHours, hoursAgo, nearestBucket, niceScale, spline } from './charts.js';
import { emptyState } from './ui.js';

const W = 1000, TOP = 8, FOOT = 6, SAMPLES = 167;

// The plot's geometry: the vertical place of a figure, in pixels, since
// the drawing is as many units high as the plot is pixels high.
function geometry(totals, height) {
  const scale = niceScale(Math.max(1, ...totals));
  const y = (v) => TOP + (1 - v / scale.top) * (height - TOP - FOOT);
  return { scale, height, y };
}

const line = (values, g, cls) => el('svg:polyline', {
  class: `${cls} line`, 'vector-effect': 'non-scaling-stroke',
  points: values.map((v, i) => `${((i / (values.length - 1)) * W).toFixed(1)},${g.y(v).toFixed(1)}`).join(' '),
});

// One path of vertical hairlines from the total curve down to zero.
function comb(values, g) {
  const d = values.map((v, i) => `M${((i / (values.length - 1)) * W).toFixed(1)} ${g.y(v).toFixed(1)}V${g.y(0)}`).join('');
  return el('svg:path', { class: 'comb', d, 'vector-effect': 'non-scaling-stroke' });
}

function drawing(totals, blocked, g, n) {
  const grid = Array.from({ length: g.scale.lines + 1 }, (_, i) => g.y(g.scale.top - i * g.scale.step).toFixed(1));
  const total = spline(totals, SAMPLES);
  return styled(el('svg:svg', { viewBox: `0 0 ${W} ${g.height}`, preserveAspectRatio: 'none', role: 'img',
    'aria-label': `Queries and blocks per hour over the last ${n} hours` },
  grid.map((y) => el('svg:line', { class: 'grid', x1: 0, x2: W, y1: y, y2: y, 'vector-effect': 'non-scaling-stroke' })),
  comb(total, g), line(spline(blocked, SAMPLES), g, 'blocked'), line(total, g, 'total')), { height: `${g.height}px` });
}

// The scale's values from the top down, each beside its grid line.
function scaleLabels(g) {
  const labels = Array.from({ length: g.scale.lines + 1 }, (_, i) => compact(g.scale.top - i * g.scale.step));
  const width = Math.max(...labels.map((t) => t.length));
  return styled(el('div', { class: 'chart-scale', 'aria-hidden': 'true' },
    labels.map((t, i) => styled(el('span', { text: t }), { top: `${g.y(g.scale.top - i * g.scale.step)}px` }))), { width: `${width}ch` });
}

function readout() {
  const part = (cls, label) => el('span', { class: `chart-read ${cls}` }, el('span', { class: 'key', text: label }), el('strong', { class: 'figure' }));
  return el('div', { class: 'chart-readout' }, part('total', 'All queries'), part('blocked', 'Blocked'), el('span', { class: 'chart-when' }));
}

// Shows bucket i in the readout and, when `cross`, the crosshair there.
function showBucket(parts, list, i, cross) {
  const b = list[i], n = list.length;
  parts.total.textContent = num(b.total);
  parts.blocked.textContent = num(b.blocked);
  parts.when.textContent = hoursAgo(n - 1 - i);
  const left = `${(i / (n - 1)) * 100}%`;
  parts.marks.hidden = !cross;
  styled(parts.cross, { left });
  styled(parts.dotTotal, { left, top: `${parts.g.y(b.total)}px` });
  styled(parts.dotBlocked, { left, top: `${parts.g.y(b.blocked)}px` });
}

// The chart of hourly buckets {total, blocked}; the readout follows the
// pointer over the plot and goes back to the last hour when it leaves.
// hover(true) is called as the pointer comes onto the plot, hover(false)
// once it has left.
export function hourChart(buckets, { height = 260, hover = () => {} } = {}) {
  const list = (buckets || []).map((b) => ({ total: Number(b.total) || 0, blocked: Number(b.blocked) || 0 }));
  if (list.length < 2) {
    return emptyState({ glyph: 'activity', inline: true, title: 'Not enough history yet', why: 'The chart fills in as queries arrive. It needs an hour or two.' });
  }
  const g = geometry(list.map((b) => b.total), height);
  const head = readout();
  const marks = el('div', { class: 'chart-marks', hidden: true, 'aria-hidden': 'true' },
    el('span', { class: 'chart-cross' }), el('span', { class: 'chart-dot total' }), el('span', { class: 'chart-dot blocked' }));
  const parts = { g, marks, cross: marks.querySelector('.chart-cross'), total: head.querySelector('.total .figure'), blocked: head.querySelector('.blocked .figure'),
    when: head.querySelector('.chart-when'), dotTotal: marks.querySelector('.total'), dotBlocked: marks.querySelector('.blocked') };
  const last = () => showBucket(parts, list, list.length - 1, false);
  const at = (e) => {
    const r = plot.getBoundingClientRect();
    showBucket(parts, list, nearestBucket((e.clientX - r.left) / r.width, list.length), true);
  };
  const plot = el('div', { class: 'chart-plot', onpointerenter: (e) => { at(e); hover(true); }, onpointermove: at,
    onpointerleave: () => { last(); hover(false); } }, drawing(list.map((b) => b.total), list.map((b) => b.blocked), g, list.length - 1), marks);
  last();
  // It writes to its own elements as the pointer moves, so a refresh keeps
  // it whole while its hours are the same (patch.js).
  return el('div', { class: 'chart', 'data-whole': true }, head, scaleLabels(g), plot,
    el('div', { class: 'chart-hours', 'aria-hidden': 'true' }, axisHours(list.length - 1).map((t) => el('span', { text: t }))));
}
