// The store's connections: at most 4 open at once and at most 2 kept idle,
// each opened with the store's connection settings (write-ahead journal,
// incremental auto-vacuum, busy time-out and a bounded page cache for a
// writable store; read-only mode, busy time-out, query-only and each file
// mapped whole into memory, one map the process's readers share, for a
// reader), with the tallies' own file attached (tally.h; to a reader's
// connection as soon as the file exists).
// Thread safety: safe for concurrent use; a leased connection belongs to
// its holder alone until the lease ends.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/store/sqlite.h"

namespace brisel::store {

inline constexpr int kMaxOpenConns = 4;
inline constexpr int kMaxIdleConns = 2;

class Pool {
 public:
  // tallies: the path of the tallies' file, attached to every connection
  // (to a reader's only when it exists); empty for none.
  Pool(std::string uri, bool read_only, std::string tallies = "")
      : uri_(std::move(uri)), read_only_(read_only), tallies_(std::move(tallies)) {}
  ~Pool();

  // A connection lent out; it goes back to the pool (or is closed when two
  // are idle already) when the lease ends.
  class Lease {
   public:
    Lease(Pool* p, std::unique_ptr<sqlite::Conn> c) : pool_(p), conn_(std::move(c)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    sqlite::Conn* operator->() const { return conn_.get(); }
    sqlite::Conn& operator*() const { return *conn_; }

   private:
    Pool* pool_;
    std::unique_ptr<sqlite::Conn> conn_;
  };

  // An idle connection, a new one while fewer than 4 are open, or the next
  // one given back; gives up when ctx ends. Errors come from opening.
  [[nodiscard]] Result<Lease> Get(const Context& ctx);
  // Closes the idle connections; further Gets fail. Connections still lent
  // out are closed when they come back.
  [[nodiscard]] Status Close();

 private:
  [[nodiscard]] Result<std::unique_ptr<sqlite::Conn>> open() const;
  // Attaches the tallies' file to a reader's connection, at its open and
  // at each lease until it is attached: the engine makes the file after a
  // reader may have opened the database, and builds a damaged one again.
  void attachLate(sqlite::Conn& c) const;
  void put(std::unique_ptr<sqlite::Conn> c);

  const std::string uri_;
  const bool read_only_;
  const std::string tallies_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<sqlite::Conn>> idle_;  // under mu_
  int open_ = 0;                                      // under mu_
  bool closed_ = false;                               // under mu_
};

}  // namespace brisel::store
