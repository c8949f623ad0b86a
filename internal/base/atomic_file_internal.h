// The atomic writer with its choice of temporary names laid open, so that a
// test can plant something at the name the writer will try first.
// Thread safety: as WriteFileAtomic; temp_name is called on the caller's
// thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/file.h"

namespace brisel::file_internal {

// A fresh temporary path beside path: "<path>.tmp.<16 random hex digits>".
std::string RandomTempPath(const std::string& path);

// WriteFileAtomic with the temporary names drawn from temp_name: a name
// at which anything already exists is passed over (never opened, never
// removed) and the next one tried, a few times at most.
[[nodiscard]] Status WriteFileAtomicWith(const std::string& path, std::string_view data,
                                         const WriteOptions& opts,
                                         const std::function<std::string()>& temp_name);

}  // namespace brisel::file_internal
