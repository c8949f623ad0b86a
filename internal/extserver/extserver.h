// The local extension update server: plain HTTP on the loopback address
// (127.0.0.1:18713, or a port the system picks when that one is taken)
// that answers a browser's update check for the page-filter extension with
// an update manifest ("/update.xml") and hands out its package
// ("/brisel-filter.crx": ranges and conditional requests answered from the
// file's modification time). Every other path is not found.
// Thread safety: a Server serves on one I/O thread of its own; its fields
// never change after Start, so the accessors and Serves are safe from any
// thread, and Stop may be called from any thread (more than once).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::extserver {

// The fixed port browsers find the server on across restarts.
inline constexpr uint16_t kPort = 18713;
inline constexpr std::string_view kPackageName = "brisel-filter.crx";

// The update manifest (the Chromium update protocol's 2.0 response), six
// lines each ending in a line feed. The identifier must be 32 letters a to
// p and the version digits and dots, since both go into XML as they are:
// "the extension id {:?} is not 32 letters a to p", "the extension version
// {:?} is not digits and dots".
[[nodiscard]] Result<std::string> Manifest(std::string_view id, std::string_view codebase, std::string_view version);

class Server {
 public:
  // Listens on 127.0.0.1:port, else (with a warning naming port) on a port
  // the system picks, and serves crx_path for id and version. Errors: "the
  // extension package is missing: <cause>", Manifest's, "serving the
  // extension package: <cause>".
  [[nodiscard]] static Result<std::shared_ptr<Server>> Start(const std::string& crx_path, const std::string& id,
                                                             const std::string& version, uint16_t port = kPort);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:<port>" as listened on.
  const std::string& Addr() const;
  // "http://<addr>/update.xml".
  const std::string& UpdateURL() const;
  const std::string& CrxPath() const;
  const std::string& ID() const;
  const std::string& Version() const;
  // Whether this server serves exactly this package, id and version on the
  // fixed port; a server on a temporary port never does.
  bool Serves(const std::string& crx_path, const std::string& id, const std::string& version) const;
  // Stops accepting, closes idle connections and waits at most 2 s for
  // requests in progress; later calls do nothing.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether srv is a server that Serves these.
bool Serves(const std::shared_ptr<Server>& srv, const std::string& crx_path, const std::string& id,
            const std::string& version);

}  // namespace brisel::extserver
