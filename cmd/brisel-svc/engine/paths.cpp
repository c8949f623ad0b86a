// The engine's folder and file blocks: the start, a change of the paths
// section and the pause watch all come here.
#include "cmd/brisel-svc/commands/paths.h"
#include "cmd/brisel-svc/engine/engine.h"

namespace brisel::svc {

Status Engine::ApplyPaths() { return applyPaths(o_, Config()); }

}  // namespace brisel::svc
