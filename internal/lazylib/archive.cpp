// libarchive's functions as this program calls them (reading a gzipped tar
// of lists), forwarded to libarchive, which is opened on the first call.
// libarchive brings libxml2, ACL and five compressors with it, none of
// which the DNS engine needs until a list arrives as an archive.
// Thread safety: as libarchive's own functions; the library opens once.
#include <archive.h>
#include <archive_entry.h>

#include "internal/lazylib/loader.h"

namespace brisel::lazylib {
namespace {

constexpr Library kArchive("libarchive.so.13");

struct Archive {
  decltype(&::archive_read_new) read_new = As<decltype(::archive_read_new)>(kArchive.Find("archive_read_new"));
  decltype(&::archive_read_free) read_free = As<decltype(::archive_read_free)>(kArchive.Find("archive_read_free"));
  decltype(&::archive_error_string) error_string =
      As<decltype(::archive_error_string)>(kArchive.Find("archive_error_string"));
  decltype(&::archive_read_data) read_data = As<decltype(::archive_read_data)>(kArchive.Find("archive_read_data"));
  decltype(&::archive_read_support_filter_gzip) support_gzip =
      As<decltype(::archive_read_support_filter_gzip)>(kArchive.Find("archive_read_support_filter_gzip"));
  decltype(&::archive_read_support_format_tar) support_tar =
      As<decltype(::archive_read_support_format_tar)>(kArchive.Find("archive_read_support_format_tar"));
  decltype(&::archive_read_open_memory) open_memory =
      As<decltype(::archive_read_open_memory)>(kArchive.Find("archive_read_open_memory"));
  decltype(&::archive_read_next_header) next_header =
      As<decltype(::archive_read_next_header)>(kArchive.Find("archive_read_next_header"));
  decltype(&::archive_entry_pathname) entry_pathname =
      As<decltype(::archive_entry_pathname)>(kArchive.Find("archive_entry_pathname"));
};

const Archive& ArchiveApi() {
  static const Archive a;
  return a;
}

}  // namespace
}  // namespace brisel::lazylib

using brisel::lazylib::ArchiveApi;

extern "C" {

// Without the library no reader is made, and callers stop at that.
archive* archive_read_new() { return ArchiveApi().read_new ? ArchiveApi().read_new() : nullptr; }

int archive_read_free(archive* a) { return ArchiveApi().read_free ? ArchiveApi().read_free(a) : ARCHIVE_FATAL; }

const char* archive_error_string(archive* a) {
  return ArchiveApi().error_string ? ArchiveApi().error_string(a) : "libarchive could not be loaded";
}

la_ssize_t archive_read_data(archive* a, void* buf, size_t n) {
  return ArchiveApi().read_data ? ArchiveApi().read_data(a, buf, n) : ARCHIVE_FATAL;
}

int archive_read_support_filter_gzip(archive* a) {
  return ArchiveApi().support_gzip ? ArchiveApi().support_gzip(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_tar(archive* a) {
  return ArchiveApi().support_tar ? ArchiveApi().support_tar(a) : ARCHIVE_FATAL;
}

int archive_read_open_memory(archive* a, const void* data, size_t n) {
  return ArchiveApi().open_memory ? ArchiveApi().open_memory(a, data, n) : ARCHIVE_FATAL;
}

int archive_read_next_header(archive* a, archive_entry** entry) {
  return ArchiveApi().next_header ? ArchiveApi().next_header(a, entry) : ARCHIVE_FATAL;
}

const char* archive_entry_pathname(archive_entry* e) {
  return ArchiveApi().entry_pathname ? ArchiveApi().entry_pathname(e) : nullptr;
}

}  // extern "C"
