#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/domainage/core.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"

namespace brisel::domainage {

void Signal::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool Signal::Wait(const Context& ctx) {
  // The context's end wakes this waiter through a callback on it.
  // The callback holds the signal, since it may still run on the thread that
  // ends the context after this waiter has gone.
  int id = ctx.OnCancel([self = shared_from_this()] {
    std::lock_guard lock(self->mu_);
    self->cv_.notify_all();
  });
  bool closed;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || ctx.Done(); });
    closed = closed_;
  }
  ctx.RemoveCallback(id);
  return closed;
}

namespace {

std::optional<Time> Answer(const Entry& e) {
  if (e.Unknown) return std::nullopt;
  return e.Registered;
}

Json EntryToJSON(const Entry& e) {
  Json j = Json::object();
  if (!e.Registered.IsZero()) j["registered"] = TimeToJSON(e.Registered);
  j["checked"] = TimeToJSON(e.Checked);
  if (e.Unknown) j["unknown"] = true;
  return j;
}

Result<Entry> EntryFromJSON(const Json& j) {
  if (!j.is_object()) return Fail(Error("an entry is not an object"));
  Entry e;
  for (auto [field, slot] : {std::pair{"registered", &e.Registered}, {"checked", &e.Checked}}) {
    auto it = j.find(field);
    if (it == j.end() || it->is_null()) continue;
    Result<Time> t = TimeFromJSON(*it);
    if (!t) return Fail(t.error());
    *slot = *t;
  }
  if (auto it = j.find("unknown"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail(Error("unknown is not a boolean"));
    e.Unknown = it->get<bool>();
  }
  return e;
}

using Ages = std::map<std::string, Entry>;

Result<Ages> ParseAges(const Json& j) {
  if (!j.is_object()) return Fail(Error("not an object"));
  Ages ages;
  for (const auto& [key, value] : j.items()) {
    Result<Entry> e = EntryFromJSON(value);
    if (!e) return Fail(e.error());
    ages[key] = *e;
  }
  return ages;
}

constexpr ErrorKind ErrNoAges{"no kept site ages"};
constexpr ErrorKind ErrAgesDamaged{"the kept site ages are damaged"};

// Compact, no final new line, and private: it says which sites were asked
// about, if only by their hashes.
const RecordFile kAgesRecord{.noun = "the kept site ages",
                             .missing = &ErrNoAges,
                             .undecodable = &ErrAgesDamaged,
                             .makingFolder = "creating the site ages folder",
                             .writing = "",
                             .compact = true,
                             .ownerOnly = true};

// A damaged file is kept for a look rather than written over at the next
// answer.
void keepAside(const std::string& path, const Error& err) {
  auto aside = MoveRecordAside(kAgesRecord, path);
  if (!aside) {
    log::Warn("the kept site ages could not be read; starting again, and they could not be moved aside",
              {{"err", err}, {"move_err", aside.error()}});
    return;
  }
  log::Warn("the kept site ages could not be read; starting again, with the damaged file moved aside",
            {{"err", err}, {"path", *aside}});
}

}  // namespace

void Checker::Core::Load(State& s) const {
  if (s.loaded) return;
  s.loaded = true;
  if (dir.empty()) return;
  const std::string path = layout::PathIn(dir, layout::File::kSiteAges);
  auto ages = LoadRecord<Ages>(kAgesRecord, path, ParseAges);
  if (ages) {
    s.ages = std::move(*ages);
  } else if (Is(ages.error(), ErrAgesDamaged)) {
    keepAside(path, ages.error());
  }
  // Missing or unreadable: start empty without a word.
}

void Checker::Core::Save(const State& s) const {
  if (dir.empty()) return;
  Json j = Json::object();
  for (const auto& [key, e] : s.ages) j[key] = EntryToJSON(e);
  if (Status st = SaveRecord(kAgesRecord, layout::PathIn(dir, layout::File::kSiteAges), j, guard::ProtectSecret); !st) {
    log::Warn("could not keep a site's age", {{"err", st.error()}});
  }
}

void Checker::Core::Ask(const std::string& domain, const std::string& key,
                        const std::shared_ptr<Signal>& sig) {
  // A context of its own: a caller who stops waiting does not stop the lookup.
  Context ctx = Context::WithTimeout(root, kLookupTimeout);
  Result<Time> date = Lookup(ctx, domain);
  ctx.Cancel();
  auto s = st.lock();
  s->inflight.erase(key);
  Time t = Now();
  if (date) {
    s->ages[key] = Entry{*date, t, false};
    Save(*s);
  } else if (Is(date.error(), ErrNoDate)) {
    s->ages[key] = Entry{Time(), t, true};
    Save(*s);
  } else {
    s->failed[key] = t + kFailureHold;
    log::Debug("could not find out when a site was registered", {{"err", date.error()}});
  }
  sig->Close();
}

Checker::Checker(std::string dir, std::shared_ptr<const HttpClient> client,
                 std::string boot_url, std::function<Time()> now)
    : core_(std::make_shared<Core>()) {
  core_->dir = std::move(dir);
  core_->client = client ? std::move(client) : std::make_shared<HttpClient>();
  core_->boot_url = std::move(boot_url);
  core_->now = std::move(now);
}

Checker::~Checker() {
  core_->root.Cancel();
  std::unique_lock lock(core_->tasks_mu);
  core_->tasks_cv.wait(lock, [&] { return core_->tasks == 0; });
}

namespace {

// Runs the lookup task on a thread of its own; the task keeps the core alive.
void StartAsk(const std::shared_ptr<Checker::Core>& core, const std::string& domain,
              const std::string& key, const std::shared_ptr<Signal>& sig) {
  {
    std::lock_guard lock(core->tasks_mu);
    ++core->tasks;
  }
  auto done = [core] {
    {
      std::lock_guard lock(core->tasks_mu);
      --core->tasks;
    }
    core->tasks_cv.notify_all();
  };
  try {
    std::thread([core, domain, key, sig, done] {
      core->Ask(domain, key, sig);
      done();
    }).detach();
  } catch (const std::system_error& e) {
    {
      auto s = core->st.lock();
      s->inflight.erase(key);
      s->failed[key] = core->Now() + kFailureHold;
      sig->Close();
    }
    log::Debug("could not find out when a site was registered", {{"err", e.what()}});
    done();
  }
}

}  // namespace

std::optional<Time> Checker::Registered(const Context& ctx, std::string_view host) {
  std::optional<std::string> domain = Domain(host);
  if (!domain) return std::nullopt;
  const std::string key = KeyOf(*domain);
  std::shared_ptr<Signal> sig;
  bool start = false;
  {
    auto s = core_->st.lock();
    core_->Load(*s);
    Time now = core_->Now();
    if (auto it = s->ages.find(key); it != s->ages.end() && it->second.Fresh(now)) {
      return Answer(it->second);
    }
    if (auto it = s->failed.find(key); it != s->failed.end() && it->second.After(now)) {
      return std::nullopt;
    }
    if (auto it = s->inflight.find(key); it != s->inflight.end()) {
      sig = it->second;
    } else {
      sig = std::make_shared<Signal>();
      s->inflight[key] = sig;
      start = true;
    }
  }
  if (start) StartAsk(core_, *domain, key, sig);
  if (!sig->Wait(ctx)) return std::nullopt;
  auto s = core_->st.lock();
  if (auto it = s->ages.find(key); it != s->ages.end()) return Answer(it->second);
  return std::nullopt;
}

}  // namespace brisel::domainage
