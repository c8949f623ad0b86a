// One memory map of each database file a process reads, shared by all of
// its read-only connections. SQLite maps a file once per connection, and
// on this platform's virtual machines the first touch of each mapped page
// costs tens of microseconds per connection: a connection opened beside a
// warm one (a screen's call that comes while the statistics are read ahead
// at the start) paid the whole file's first touches again. Read through
// this layer, a page touched by one connection is in place for all of them.
// Journals and writable files pass through untouched, but every database
// file is counted while open: the layer makes its maps from a descriptor
// of its own, and closes it only once no connection of the process has
// the file open. Closing a descriptor drops every POSIX lock the process
// holds on the file, SQLite's too; so every connection of the process is
// opened through this layer (sqlite::Conn::Open does so), and nothing else
// in the process opens and closes the store's files.
// Thread safety: safe for concurrent use; a file opened through it belongs
// to its connection, which SQLite uses from one thread at a time.
#pragma once

#include <string>

namespace brisel::store::sqlite {

// The name of the layer, which every connection is opened with;
// registered with SQLite (beside its default, which stays the default) at
// the first call.
const char* SharedMapVfs();

// How many maps of the file at path this process holds (a map is replaced
// by a larger one when the file grows past it; the older ones stay until
// the file's last connection closes): 0 when no connection has mapped it.
int SharedMapsOf(const std::string& path);

}  // namespace brisel::store::sqlite
