// Where the notice panel and each of its parts go at a given DPI. Every
// length is converted from device-independent pixels on its own (dpi x n /
// 96, truncated) and sums are formed from converted parts, so the parts
// line up the same way at every scale.
// Thread safety: pure functions.
#pragma once

#include "internal/platform/notice_window.h"

namespace brisel::banner {

struct Layout {
  int width = 0, height = 0;
  int corner = 0;  // the rounded corners' ellipse
  int gap = 0;     // from the work area's right and bottom edges
  int accent = 0;  // the bar along the left edge
  platform::Rect label, close, title, body;  // client coordinates
};

Layout LayoutFor(int dpi);

// The panel's place on screen: its size, in the work area's bottom-right
// corner, `gap` in from both edges.
platform::Rect PlaceIn(const Layout& l, const platform::Rect& workArea);

// Whether a click at client coordinates falls in the close box (half-open:
// the right and bottom edges are outside).
bool InCloseBox(const Layout& l, int x, int y);

}  // namespace brisel::banner
