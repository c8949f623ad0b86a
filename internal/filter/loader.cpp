#include "internal/filter/loader.h"

#include "internal/base/log.h"
#include "internal/dohtable/dohtable.h"

namespace brisel::filter {

Loader::Loader(std::shared_ptr<const lists::Fetcher> fetcher) : fetcher_(std::move(fetcher)) {}

Result<Loaded> Loader::Load(const Context& ctx, const std::vector<std::string>& groups,
                            const std::vector<lists::Source>& extra, bool refresh, bool noDoH,
                            const std::vector<Bundle>& extraBundles) const {
  std::vector<lists::Source> sources;
  for (const std::string& id : groups) {
    auto g = lists::GroupByID(id);
    if (!g) {
      // The catalogue's error leads the message; it stays reachable as the
      // detail for callers that look for it.
      return Fail(
          Errorf("{} (use -groups to pick from the catalog)", g.error()).WithDetail(g.error()));
    }
    const size_t before = sources.size();
    for (const lists::Source& s : lists::DNSLists()) {
      if (s.GroupID == id) sources.push_back(s);
    }
    if (sources.size() == before) log::Warn("group has no lists", {{"group", id}});
  }
  sources.insert(sources.end(), extra.begin(), extra.end());

  Loaded out;
  for (const lists::Source& s : sources) {
    auto r = fetcher_->Load(ctx, refresh, s);
    if (!r) {
      // Failures go back to the caller, who reports each once.
      log::Debug("skipping list", {{"list", s.ID}, {"err", r.error()}});
      out.Failures.push_back(LoadError{r.error(), s.ID, s.ListID});
      continue;
    }
    log::Debug("loaded list", {{"list", s.ID}, {"rules", r->Rules}, {"cached", r->Cached}});
    // Rules that could not be written to the cache come from memory.
    out.Bundles.push_back(Bundle{s.Name, r->Path, r->Path.empty() ? std::move(r->Data) : "", s.ListID, s.GroupID});
    out.Rules += r->Rules;
    if (!r->Cached) ++out.Fetched;
  }
  out.Bundles.insert(out.Bundles.end(), extraBundles.begin(), extraBundles.end());
  if (!noDoH) {
    auto [text, count] = dohtable::Rules();
    if (count > 0) {
      out.Bundles.push_back(Bundle{std::string(kDoHListName), "", std::move(text), kDoHList, ""});
      out.Rules += count;
    }
  }
  return out;
}

}  // namespace brisel::filter
