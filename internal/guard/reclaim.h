// Reclaiming the engine's data folder: puts the folder and everything in it
// back into a state where only administrators can change it, before the
// engine trusts anything inside (a held-back settings change, the last good
// settings). The walk goes through the whole tree, depth first in lexical
// order, with the backup and restore privileges on, so that an entry whose
// list shuts administrators out is reached too. Every link in it (symbolic
// link, junction, mount point, a second name of a file) is deleted, never
// followed: what it points at is not touched. Every other entry gets a
// trusted owner and a list that grants write-like rights to trusted accounts
// only, made by taking rights away, never by adding any: no file becomes
// readable by anyone who could not read it. The folder itself must be a
// real folder with a protected list.
// Thread safety: safe for concurrent use on distinct trees; the privileges
// it switches on hold for the whole process while a call runs.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brisel::guard {

// What ReclaimDir did and what it could not do.
struct Reclaimed {
  // One line a repair, the path in double quotes with escapes (Quote), so a
  // planted name cannot pass for another line: first each deleted link,
  // "deleted {:?}, a link Brisel did not make", then each other repair,
  // "{:?}: <actions>" with
  // the actions "owner set to Administrators", then "restricted to
  // administrators" (the folder) or "write access of other accounts taken
  // away" (anything below it), joined by ", "; each kind in the order of
  // the walk.
  std::vector<std::string> Changes;
  // Every failure joined (one message a line); Ok when all went well.
  Status Err;
  // The same failures one by one, in the order met, for a caller that
  // reports each on its own line.
  std::vector<Error> Errs;
};

// Repairs the folder and everything below it, as above: every link first,
// so that no owner or list change made afterwards (which reaches what
// inherits from the entry) can pass through one to a file elsewhere; then
// every other entry. A failure on one entry does not stop the walk; a folder that cannot be opened or listed is
// not entered. Each entry is examined and changed through a handle opened
// on the entry itself, and every change first checks that the name still
// leads to the object examined, inside the tree. Errors, joined: "opening
// {:?}: <cause>", "reading {:?}: <cause>", "{:?} is a link, not a
// directory; refusing to use it" (the folder itself; nothing below is
// touched), "deleting the link {:?}: <cause>", "reading the permissions of
// {:?}: <cause>", "taking ownership of {:?}: <cause>", "restricting {:?}:
// <cause>", "keeping the permissions of {:?}: <cause>", "{:?} was replaced
// while it was being checked", and the walk's own "reading the directory
// {:?}: <cause>". The trust record's failures ("looking up the ... SID:
// <cause>", "reading this process's account: <cause>") come back alone,
// with nothing changed. Needs administrator rights. A second run over a
// repaired tree changes nothing.
[[nodiscard]] Reclaimed ReclaimDir(const std::string& dir);

// The same for the folder and only the entries directly in it whose names
// are given; nothing below them is entered. For a folder that is not
// Brisel's alone (a settings file a person keeps elsewhere), whose other
// files are not Brisel's to change.
[[nodiscard]] Reclaimed ReclaimNamed(const std::string& dir, const std::vector<std::string>& names);

}  // namespace brisel::guard
