#include <qrencode.h>

#include <cerrno>
#include <memory>

#include "internal/base/file.h"
#include "internal/partner/partner.h"

namespace brisel::partner {

Result<std::string> QRSVG(std::string_view text) {
  std::string s(text);
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(QRcode_encodeString8bit(s.c_str(), 0, QR_ECLEVEL_M),
                                                     &QRcode_free);
  if (!qr) return Fail(Wrapf(FromErrno("encode", errno ? errno : EINVAL), "drawing the QR code"));
  int n = qr->width, w = n + 8;
  std::string path;
  for (int y = 0; y < n; y++) {
    for (int x = 0; x < n; x++) {
      // The low bit of each byte is the module's colour: 1 is dark.
      if (qr->data[y * n + x] & 1) path += fmt::format("M{} {}h1v1h-1z", x + 4, y + 4);
    }
  }
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
      "<rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/><path fill=\"#000\" d=\"{1}\"/></svg>\n",
      w, path);
}

}  // namespace brisel::partner
