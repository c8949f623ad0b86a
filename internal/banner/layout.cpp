#include "internal/banner/layout.h"

namespace brisel::banner {

Layout LayoutFor(int dpi) {
  if (dpi <= 0) dpi = 96;
  const auto px = [dpi](int n) { return dpi * n / 96; };
  Layout l;
  l.width = px(340);
  l.height = px(104);
  l.corner = px(10);
  l.gap = px(16);
  l.accent = px(4);
  const int margin = px(16), half = margin / 2, box = px(22);
  const int left = l.accent + margin;
  l.label = {left, margin, l.width - half - box, margin + px(14)};
  l.close = {l.width - half - box, half, l.width - half, half + box};
  const int titleTop = margin + px(14) + px(4);
  l.title = {left, titleTop, l.width - margin, titleTop + px(22)};
  l.body = {left, l.title.bottom + px(2), l.width - margin, l.height - margin};
  return l;
}

platform::Rect PlaceIn(const Layout& l, const platform::Rect& work) {
  const int x = work.right - l.width - l.gap, y = work.bottom - l.height - l.gap;
  return {x, y, x + l.width, y + l.height};
}

bool InCloseBox(const Layout& l, int x, int y) {
  return x >= l.close.left && x < l.close.right && y >= l.close.top && y < l.close.bottom;
}

}  // namespace brisel::banner
