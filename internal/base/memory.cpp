#include "internal/base/memory.h"

#include <malloc.h>

namespace brisel {

void ReturnFreeMemory() { (void)::malloc_trim(0); }

}  // namespace brisel
