// The dashboard's line under its name in the title bar, worked out from the
// page's state.

import { transportLabel } from './resolver.js';

// "Quad9 over DNS-over-HTTPS · 3 blocklist groups active": the provider by
// its catalogue name (else its identifier), the transport's label, and the
// groups that are on or scheduled.
export function dashboardSubtitle(state) {
  const up = (state.dash && state.dash.settings && state.dash.settings.upstream) || {};
  const known = ((state.catalog && state.catalog.providers) || []).find((p) => p.id === up.provider);
  const n = ((state.dash && state.dash.groups) || []).filter((g) => g.enabled || g.scheduled).length;
  const name = known ? known.name : up.provider || '';
  const over = up.transport ? `${name} over ${transportLabel(up.transport)}` : name;
  return `${over ? `${over} · ` : ''}${n} blocklist group${n === 1 ? '' : 's'} active`;
}
