// Reclaiming the machine data folder: puts a folder tree back into a state
// where only administrators can change what it holds, before the engine
// trusts anything inside it (a held-back settings change, the last good
// settings). Every entry gets a trusted owner and a list that grants
// write-like rights to trusted accounts only, links inside are deleted
// (never followed), and the folder itself must be a real folder with a
// protected list.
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
  // "permissions reset to the directory's" (anything below it), joined by
  // ", ".
  std::vector<std::string> Changes;
  // Every failure joined (one message a line); Ok when all went well.
  Status Err;
};

// Walks the folder (itself first, then everything below in lexical order, depth
// first, never following a link) and repairs each entry as above. A failure on
// one entry does not stop the walk. Errors, joined: "opening {:?}: <cause>",
// "{:?} is a link, not a directory; refusing to use it" (the folder itself;
// nothing below is touched), "deleting the link {:?}: <cause>", "reading the
// permissions of {:?}: <cause>", "taking ownership of {:?}: <cause>",
// "restricting {:?}: <cause>", "resetting the permissions of {:?}: <cause>",
// "{:?} was replaced while it was being checked", and the walk's own "reading
// the directory {:?}: <cause>". The trust record's failures ("looking up the
// ... SID: <cause>", "reading this process's account: <cause>") come back
// alone, with nothing changed. Needs administrator rights. A second run over a
// repaired tree changes nothing.
[[nodiscard]] Reclaimed ReclaimDir(const std::string& dir);

}  // namespace brisel::guard
