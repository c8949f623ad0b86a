#include "cmd/brisel-svc/parts/assembly.h"

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/lists/lists.h"
#include "internal/store/store.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {

Result<UpstreamChoice> upstreamFromConfig(const config::Config& c) {
  UpstreamChoice u;
  if (!c.Upstream.Custom.empty()) {
    u.Provider.ID = "custom";
    u.Provider.Name = "Custom";
    u.Provider.Note = c.Upstream.Custom;
    u.Bootstrap = c.Upstream.Bootstrap;
    return u;
  }
  auto p = providers::ByID(c.Upstream.Provider);
  if (!p) return Fail(brisel::Error(p.error().Message() + " (use -list to see options)"));
  u.Provider = *p;
  auto t = providers::ParseTransport(c.Upstream.Transport);
  if (!t) return Fail(t.error());
  u.Transport = *t;
  return u;
}

Result<std::unique_ptr<store::Store>> openStore(bool readOnly, const RunOpts& o, const config::Config& c,
                                                const Context& until) {
  auto path = storePath(o);
  if (!path) return Fail(path.error());
  store::Config sc;
  sc.Path = *path;
  sc.Retention = c.Statistics.Retention;
  sc.MaxRows = c.Statistics.MaxRows;
  sc.ReadOnly = readOnly;
  sc.NoQueryLog = !c.Statistics.QueryLog;
  sc.Until = until;
  // About 2,000 events at their largest: seconds of a busy desktop's
  // queries while the writer is away, and a full queue drops and counts
  // events rather than holding a query. The store's own default (6 MiB)
  // suits a program with memory to spare; the engine keeps its resident
  // set small.
  sc.BufferBytes = int64_t{2} << 20;
  // The engine's own store moves a damaged file aside and starts anew.
  auto st = readOnly ? store::Store::Open(sc) : store::Store::OpenRecovering(sc, nullptr);
  if (!st) return Fail(st.error());
  log::Info("statistics database open", {{"path", *path}});
  return std::move(*st);
}

Result<engineloop::ListsOptions> listsOptions(const RunOpts& o) {
  auto dir = cacheDir(o);
  if (!dir) return Fail(dir.error());
  return engineloop::ListsOptions{*dir, o.refresh};
}

}  // namespace brisel::svc
