// The Usage screen's period chart, worked out without the page: the
// bars' sizes in a 1000 by 120 drawing, the axis labels in the machine's
// locale and the durations of the tooltips.

export const CHART = Object.freeze({ width: 1000, height: 120, drawn: 116 });

export const STEP_WORDS = Object.freeze({ hour: 'hour by hour', day: 'day by day', month: 'month by month' });

const HOUR = 3600;

// The least the scale reaches, so a quiet stretch reads as quiet: an hour
// an hour, 4 hours a day, 30 hours a month.
export function chartFloor(step) {
  return { hour: HOUR, day: 4 * HOUR, month: 30 * HOUR }[step] ?? HOUR;
}

// One bar a point ({x, width, height}, or null for an empty point).
export function chartBars(points, step) {
  const n = points.length;
  if (!n) return [];
  const slot = CHART.width / n;
  const width = Math.max(1, slot - (n > 40 ? 1 : 3));
  const top = Math.max(chartFloor(step), ...points.map((p) => p.seconds || 0));
  return points.map((p, i) => {
    const v = p.seconds || 0;
    if (v <= 0) return null;
    return { x: i * slot + (slot - width) / 2, width, height: Math.max(2, (v / top) * CHART.drawn) };
  });
}

// Which points the axis names: every one up to 12, else the first, the
// middle and the last.
export function axisPoints(n) {
  if (n <= 12) return Array.from({ length: n }, (_, i) => i);
  return [0, Math.round((n - 1) / 2), n - 1];
}

function formatted(from, options, { locale, timeZone } = {}) {
  return new Intl.DateTimeFormat(locale, { ...options, timeZone }).format(new Date(from));
}

export function shortLabel(from, step, count, where) {
  if (step === 'hour') return formatted(from, { hour: 'numeric' }, where);
  if (step === 'month') return formatted(from, { month: 'short' }, where);
  return formatted(from, count <= 7 ? { weekday: 'short' } : { day: 'numeric' }, where);
}

export function longLabel(from, step, where) {
  if (step === 'hour') return formatted(from, { hour: 'numeric' }, where);
  if (step === 'month') return formatted(from, { month: 'long', year: 'numeric' }, where);
  return formatted(from, { weekday: 'short', day: 'numeric', month: 'short' }, where);
}

// Seconds as "6h 05m", "47m" or "12s"; negatives as 0.
export function usageDuration(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  const h = Math.floor(s / HOUR), m = Math.floor((s % HOUR) / 60);
  if (h) return `${h}h ${String(m).padStart(2, '0')}m`;
  return m ? `${m}m` : `${s}s`;
}
