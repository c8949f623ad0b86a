// A real program for tests that need one running under a Windows file
// name: a copy of sleep at the given path, started as a child of the test.
// Thread safety: call from one thread at a time (it forks).
#pragma once

#include <sys/types.h>

#include <string>

namespace brisel::testsupport {

// Copies /bin/sleep to path (unless something is there already) and starts
// it for `seconds`, with its file name as argv[0]. Returns once the child
// runs the copy, so its image path is already the new one; -1 when it
// could not be started. The caller ends and reaps the child.
pid_t StartProgram(const std::string& path, int seconds = 30);

}  // namespace brisel::testsupport
