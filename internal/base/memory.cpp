#include "internal/base/memory.h"

#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace brisel {

void ReturnFreeMemory() { (void)::malloc_trim(0); }

namespace {

// Whether the object's code was relocated in place (text relocations), so
// its code pages are private copies that the file cannot give back.
bool hasTextRelocations(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_DYNAMIC) continue;
    const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr);
    for (; dyn->d_tag != DT_NULL; dyn++) {
      if (dyn->d_tag == DT_TEXTREL) return true;
      if (dyn->d_tag == DT_FLAGS && (dyn->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

int releaseObject(dl_phdr_info* info, size_t, void* released) {
  // The kernel's own page of code has no file behind it.
  if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "linux-vdso") != nullptr) return 0;
  if (hasTextRelocations(info)) return 0;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    // Code and read-only data; a writable segment (its relocated part
    // included) holds what no file can give back.
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    // Whole pages inside the segment only: its edges may share a page
    // with data that was written.
    const uintptr_t from = (info->dlpi_addr + ph.p_vaddr + page - 1) & ~(page - 1);
    const uintptr_t to = (info->dlpi_addr + ph.p_vaddr + ph.p_filesz) & ~(page - 1);
    if (to <= from) continue;
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) {
      *static_cast<long*>(released) += static_cast<long>(to - from);
    }
  }
  return 0;
}

}  // namespace

long ReleaseCodePages() {
  long released = 0;
  ::dl_iterate_phdr(releaseObject, &released);
  return released;
}

}  // namespace brisel
