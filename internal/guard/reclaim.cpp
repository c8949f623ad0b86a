#include "internal/guard/reclaim.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/guard/reclaim_lists.h"
#include "internal/platform/file_handle.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::guard {
namespace {

using platform::FileHandle;
using platform::HandleInfo;
using reclaim::Trust;
namespace rights = platform::rights;

// Entries are opened as themselves: a link is never followed, and folders
// open too (with the privileges on, whatever their lists say).
constexpr uint32_t kOpenFlags = platform::open_flags::kBackupSemantics | platform::open_flags::kOpenReparsePoint;
constexpr uint32_t kExamine = rights::kReadControl | rights::kFileReadAttributes;

// One entry of the walk: the path shown in lines and messages, and the path
// it must have once opened (its folder's final path and its name).
struct Entry {
  std::string shown;
  std::string real;
  bool root = false;
};

Entry Child(const Entry& dir, const std::string& name) {
  return Entry{JoinPath(dir.shown, name), JoinPath(dir.real, name), false};
}

Error Replaced(const Entry& e) { return Errorf("{} was replaced while it was being checked", Quote(e.shown)); }

// A link in the sense of the walk: a reparse point (symbolic link, junction,
// mount point), a file with another name, or a folder of another volume.
bool IsLink(const HandleInfo& info, uint64_t volume) {
  return info.ReparsePoint() || (!info.Directory() && info.links > 1) || info.volume != volume;
}

// The names in a folder, sorted, or the error of listing it.
Result<std::vector<std::string>> Names(const Entry& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir.real, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Fail(Wrapf(platform::FromErrno(ec.value()), "reading the directory {}", Quote(dir.shown)));
  std::ranges::sort(names);
  return names;
}

// Makes one change through a fresh handle on the entry, opened with the
// access the change needs: the name must still lead to the object examined,
// so that nothing swapped in meanwhile (a link to a system file) is changed.
// `what` words the failure ("taking ownership of").
Status Act(const Entry& e, const HandleInfo& seen, uint32_t access, std::string_view what,
           const std::function<Status(FileHandle&)>& change) {
  auto h = platform::OpenFileHandle(e.real, access, kOpenFlags);
  if (!h) return Fail(Wrapf(h.error(), "{} {}", what, Quote(e.shown)));
  auto now = h->Information();
  if (!now || !now->SameObject(seen)) return Fail(Replaced(e));
  if (Status st = change(*h); !st) return Fail(Wrapf(st.error(), "{} {}", what, Quote(e.shown)));
  return Ok();
}

// Before the folder's list changes: each entry in it whose list comes from
// the folder gets the list it has now as its own, so the change reaches no
// file (a private one must not become readable). Links are passed over:
// the walk deletes them, and a second name's file lies elsewhere.
std::vector<Error> PinChildren(const Entry& dir, uint64_t volume) {
  std::vector<Error> errs;
  auto names = Names(dir);
  if (!names) return errs;  // the walk reports it when it lists the folder
  for (const std::string& name : *names) {
    const Entry c = Child(dir, name);
    auto h = platform::OpenFileHandle(c.real, kExamine | rights::kWriteDac, kOpenFlags);
    if (!h) continue;
    auto info = h->Information();
    if (!info || IsLink(*info, volume)) continue;
    auto sd = h->GetSecurity();
    if (!sd || !sd->DaclPresent() || !sd->dacl || sd->Protected()) continue;
    platform::Acl own = *sd->dacl;
    for (platform::Ace& ace : own) ace.flags &= ~platform::ace_flags::kInherited;
    if (Status st = h->SetDacl(own, true); !st) {
      errs.push_back(Wrapf(st.error(), "keeping the permissions of {}", Quote(c.shown)));
    }
  }
  return errs;
}

// What checking one entry found.
struct Checked {
  std::string line;   // the change line, empty when nothing changed
  Status err;         // what ended the check early
  bool folder = false;  // a real folder of the tree: its contents come next
  HandleInfo info;    // its identity
  std::string real;   // its final path
};

Checked Failed(Error err) {
  Checked c;
  c.err = Fail(std::move(err));
  return c;
}

// Repairs the owner and the list of an entry that is not a link.
Status Repair(const Entry& e, const Checked& c, const platform::SecurityDescriptor& sd, const Trust& t,
              std::vector<std::string>* actions) {
  const bool bad_owner = !sd.owner || !t.Owner(*sd.owner);
  bool bad_list = !sd.DaclPresent() || !reclaim::Acceptable(sd.dacl, t);
  if (e.root && !sd.Protected()) bad_list = true;
  if (bad_owner) {
    Status st = Act(e, c.info, rights::kReadControl | rights::kWriteOwner, "taking ownership of",
                    [&](FileHandle& h) { return h.SetOwner(t.admins); });
    if (!st) return st;
    actions->push_back("owner set to Administrators");
  }
  if (!bad_list) {
    if (!bad_owner || e.root) return Ok();
    // Another account's entry with no list of its own claims what its
    // folder passes down, while what that account made it (in the
    // simulation, its mode; on Windows, nothing) may let anyone write it.
    // The list it claims becomes its own, as a folder's children are
    // pinned before its list changes, so that list is what holds.
    platform::Acl own = sd.dacl ? *sd.dacl : platform::Acl{};
    for (platform::Ace& ace : own) ace.flags &= ~platform::ace_flags::kInherited;
    Status st = Act(e, c.info, rights::kReadControl | rights::kWriteDac, "resetting the permissions of",
                    [&](FileHandle& h) { return h.SetDacl(own, true); });
    if (!st) return st;
    actions->push_back("permissions reset to the directory's");
    return Ok();
  }
  auto acl = reclaim::NarrowedList(sd, t, e.root);
  if (!acl) return Fail(acl.error());
  if (e.root) {
    if (std::vector<Error> errs = PinChildren(Entry{e.shown, c.real, true}, c.info.volume); !errs.empty()) {
      return Fail(Error::Join(errs));
    }
  }
  // The folder's list is protected, so nothing above can widen it; an
  // entry keeps whatever protection it had.
  Status st = Act(e, c.info, rights::kReadControl | rights::kWriteDac, "restricting",
                  [&](FileHandle& h) { return h.SetDacl(*acl, e.root || sd.Protected()); });
  if (!st) return st;
  actions->push_back(e.root ? "restricted to administrators" : "write access of other accounts taken away");
  return Ok();
}

// An entry opened as itself, before anything is changed.
struct Examined {
  FileHandle h;
  HandleInfo info;
  std::string real;  // its final path
};

Result<Examined> Examine(const Entry& e) {
  auto h = platform::OpenFileHandle(e.real, kExamine, kOpenFlags);
  if (!h) return Fail(Wrapf(h.error(), "opening {}", Quote(e.shown)));
  auto info = h->Information();
  if (!info) return Fail(Wrapf(info.error(), "reading {}", Quote(e.shown)));
  auto final = h->FinalPath();
  if (!final) return Fail(Wrapf(final.error(), "reading {}", Quote(e.shown)));
  // The name must lead where the walk put it: a folder above it swapped for
  // a link meanwhile would lead outside the tree.
  if (!e.root && *final != e.real) return Fail(Replaced(e));
  return Examined{std::move(*h), *info, std::move(*final)};
}

Error Refused(const Entry& e) { return Errorf("{} is a link, not a directory; refusing to use it", Quote(e.shown)); }

// Checks one entry and repairs it; `volume` is the tree's.
Checked CheckEntry(const Entry& e, const Trust& t, uint64_t volume) {
  auto ex = Examine(e);
  if (!ex) return Failed(ex.error());
  Checked c;
  c.info = ex->info;
  c.real = ex->real;
  if (e.root && ex->info.ReparsePoint()) return Failed(Refused(e));
  if (!e.root && IsLink(ex->info, volume)) {
    c.err = Act(e, ex->info, rights::kDelete, "deleting the link", [](FileHandle& l) { return l.Delete(); });
    if (c.err) c.line = "deleted " + Quote(e.shown) + ", a link Brisel did not make";
    return c;
  }
  c.folder = ex->info.Directory();
  auto sd = ex->h.GetSecurity();
  if (!sd) {
    c.err = Fail(Wrapf(sd.error(), "reading the permissions of {}", Quote(e.shown)));
    return c;
  }
  std::vector<std::string> actions;
  c.err = Repair(e, c, *sd, t, &actions);
  if (c.err && !actions.empty()) c.line = Quote(e.shown) + ": " + JoinStrings(actions, ", ");
  return c;
}

struct Walk {
  const Trust& trust;
  std::vector<std::string> changes;
  std::vector<Error> errs;

  bool Visit(const Checked& c) {
    if (!c.err) errs.push_back(c.err.error());
    if (!c.line.empty()) changes.push_back(c.line);
    return c.folder;
  }
  // The folder's entries, last name first, onto the stack of what is still
  // to be checked; with `only`, just the entries of those names. A folder
  // that cannot be listed is reported when `report`.
  void Push(const Entry& dir, std::vector<Entry>& pending, const std::vector<std::string>* only, bool report) {
    auto names = Names(dir);
    if (!names) {
      if (report) errs.push_back(names.error());
      return;
    }
    for (auto it = names->rbegin(); it != names->rend(); ++it) {
      if (only && std::ranges::find(*only, *it) == only->end()) continue;
      pending.push_back(Child(dir, *it));
    }
  }
  // The first pass: every link in the tree is deleted before any owner or
  // list changes, since such a change reaches what inherits from the
  // entry, and through a second name a file elsewhere. Only what looks
  // like a link by its name is opened and checked in full; what cannot be
  // read is left to the second pass to report.
  void DeleteLinks(const Entry& top, uint64_t volume, const std::vector<std::string>* only) {
    std::vector<Entry> pending;
    Push(top, pending, only, false);
    while (!pending.empty()) {
      const Entry e = std::move(pending.back());
      pending.pop_back();
      auto st = platform::StatFile(e.real, false);
      if (!st) continue;
      if (st->link || (!st->directory && st->links > 1) || st->volume != volume) {
        Visit(CheckEntry(e, trust, volume));
      } else if (st->directory && !only) {
        Push(e, pending, nullptr, false);
      }
    }
  }
  // Depth first without recursion, so a deep tree costs memory for the
  // names still to be checked, not stack; a refused folder (a link) is
  // never entered.
  void Run(const std::string& dir, const std::vector<std::string>* only) {
    const Entry given{dir, dir, true};
    auto root = Examine(given);
    if (!root) {
      errs.push_back(root.error());
      return;
    }
    if (root->info.ReparsePoint()) {
      errs.push_back(Refused(given));
      return;
    }
    const Entry top{dir, root->real, true};
    const uint64_t volume = root->info.volume;
    DeleteLinks(top, volume, only);
    if (!Visit(CheckEntry(top, trust, volume))) return;
    std::vector<Entry> pending;
    Push(top, pending, only, true);
    while (!pending.empty()) {
      const Entry e = std::move(pending.back());
      pending.pop_back();
      if (Visit(CheckEntry(e, trust, volume)) && !only) Push(e, pending, nullptr, true);
    }
  }
};

Reclaimed Reclaim(const std::string& dir, const std::vector<std::string>* only) {
  auto trust = reclaim::BuildTrust();
  if (!trust) return {{}, Fail(trust.error()), {trust.error()}};
  // With these on, an entry whose list shuts administrators out still opens
  // and can be taken back; they are switched off again at the end.
  platform::ScopedPrivileges privileges({platform::Privilege::kBackup, platform::Privilege::kRestore});
  Walk walk{*trust, {}, {}};
  walk.Run(dir, only);
  std::vector<Error> each;
  for (const Error& e : walk.errs) {
    // A folder's repair may join the failures of several entries in it.
    if (e.Joined().empty()) each.push_back(e);
    each.insert(each.end(), e.Joined().begin(), e.Joined().end());
  }
  return {std::move(walk.changes), JoinStatus(std::move(walk.errs)), std::move(each)};
}

}  // namespace

Reclaimed ReclaimDir(const std::string& dir) { return Reclaim(dir, nullptr); }

Reclaimed ReclaimNamed(const std::string& dir, const std::vector<std::string>& names) {
  return Reclaim(dir, &names);
}

}  // namespace brisel::guard
