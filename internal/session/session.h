// Process operations the engine needs to reach into users' sessions: find
// the running processes of a file name and end them. A program that may
// never be blocked (Windows' own, the recovery tools, Brisel's programs) is
// never ended, whatever the settings name.
// Thread safety: stateless; every operation may run on any thread at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brisel::session {

// End refuses a program of the never-block or recovery lists, or one of
// Brisel's own, with an error of this kind (nothing is ended).
inline constexpr ErrorKind ErrNeverEnded{"refusing to end a program that may never be blocked"};

// Whether End may end processes of this (lower-case) file name.
bool Endable(std::string_view name);

// The ids of the running processes of a file name, compared ignoring case;
// the idle and System processes (ids up to 4) are never matched.
// Error: "listing the running processes: ...".
[[nodiscard]] Result<std::vector<uint32_t>> Running(std::string_view name);

// Ends every process of a file name, in every session, with exit code 1.
// Gives how many were ended beside the failures joined ("opening process
// {}: ...", "stopping process {}: ..."): one that cannot be ended does not
// stop the others. A name that may never be ended gives 0 and ErrNeverEnded.
[[nodiscard]] std::pair<int, Status> End(std::string_view name);

}  // namespace brisel::session
