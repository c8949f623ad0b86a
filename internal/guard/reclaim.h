// Reclaiming the engine's data folder: puts the folder and the engine's own
// files in it back into a state where only administrators can change them,
// before the engine trusts anything inside (a held-back settings change,
// the last good settings). The folder and each owned entry get a trusted
// owner and a list that grants write-like rights to trusted accounts only,
// made by taking rights away, never by adding any: no file becomes readable
// by anyone who could not read it. An owned name that is a link is deleted
// (never followed). Everything else in the folder is not the engine's and
// keeps its owner, its access and its links; where the folder's own list
// changes, such an entry keeps the list it had as its own. The folder
// itself must be a real folder with a protected list.
// Thread safety: stateless; safe for concurrent use on distinct trees.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brisel::guard {

// What ReclaimDir did and what it could not do.
struct Reclaimed {
  // One line a repair, in the order of the walk: "deleted <path>, a link
  // Brisel did not make", or "<path>: <actions>" with the actions "owner set
  // to Administrators", then "restricted to administrators" (the folder) or
  // "write access of other accounts taken away" (an owned entry), joined by
  // ", ".
  std::vector<std::string> Changes;
  // Every failure joined (one message a line); Ok when all went well.
  Status Err;
};

// Repairs the folder, then the entries directly in it whose names are in
// `owned`, in lexical order, as above. A failure on one entry does not stop
// the others. Errors, joined: "opening {:?}: <cause>",
// "{:?} is a link, not a directory; refusing to use it" (the folder itself;
// nothing below is touched), "deleting the link {:?}: <cause>", "reading the
// permissions of {:?}: <cause>", "taking ownership of {:?}: <cause>",
// "restricting {:?}: <cause>", "keeping the permissions of {:?}: <cause>",
// "{:?} was replaced while it was being checked", and the walk's own "reading
// the directory {:?}: <cause>". The trust record's failures ("looking up the
// ... SID: <cause>", "reading this process's account: <cause>") come back
// alone, with nothing changed. Needs administrator rights. A second run over a
// repaired tree changes nothing.
[[nodiscard]] Reclaimed ReclaimDir(const std::string& dir, const std::vector<std::string>& owned);

}  // namespace brisel::guard
