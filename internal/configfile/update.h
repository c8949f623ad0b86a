// The one read-modify-write of the settings file. Every writer (the
// window, the commands, the elevated import, the engine) changes the file
// through Update: it takes the settings lock (base::FileLock on the file),
// reads the record stored now once, lets the writer work out the record to
// write from it, validates and replaces the file whole. A change another
// process made a moment earlier is therefore always in the record the
// writer starts from, and no writer's rename can erase it.
// Thread safety: safe for concurrent use; writers in several threads or
// processes run one after the other (the lock nests within one thread, so
// a writer already holding it may call Update).
#pragma once

#include <functional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::config {

// Works out the record to write from the record stored now (the defaults
// when there is no file). An error leaves the file as it is and is
// Update's answer.
using UpdateStep = std::function<Result<Config>(const Config& stored)>;

// Under the settings lock: the stored record read (LoadAt at now), step
// run on it, its record validated and saved (Save). Errors: the lock's ("locking ..."), LoadAt's (other than a
// missing file), the step's, and Save's.
[[nodiscard]] Status Update(const std::string& path, Time now, const UpdateStep& step);

// Under the settings lock, c written whole without reading what is stored:
// for a write that does not start from the stored record (a first file, a
// damaged file put back). Errors: the lock's and Save's.
[[nodiscard]] Status Replace(const std::string& path, const Config& c);

// An edit from base to target laid over the record stored now, under the
// settings lock: MergeEdit of the three, or target alone when the stored
// record cannot be read. The record written is returned. Errors: the
// lock's and Save's (of kind ErrSavedUnprotected with the record written
// returned in the error's place: see Save).
[[nodiscard]] Status UpdateOver(const std::string& path, Time now, const Config& base, const Config& target,
                                Config* wrote);

// Reads the stored record as Update does: the defaults, without an error,
// when the file does not exist.
[[nodiscard]] Result<Config> ReadStored(const std::string& path, Time now);

}  // namespace brisel::config
