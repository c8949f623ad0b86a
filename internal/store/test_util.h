// Helpers shared by the store's tests: the temporary folder of testsupport,
// events built in one line, and direct SQL reads of the database file.
// Thread safety: for one test at a time.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "internal/decision/decision.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/store/writer.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::store::testing {

using testsupport::TempDir;

// The context of a read no one cancels.
inline const Context bg = Context::Background();

inline decision::Event Ev(Time t, std::string domain, std::string_view action,
                        std::string client = "127.0.0.1", uint16_t qtype = 1, int64_t list = 0,
                        std::string listName = "", std::string rule = "") {
  decision::Event e;
  e.Time = t;
  e.Domain = std::move(domain);
  e.Action = std::string(action);
  e.Client = std::move(client);
  e.QType = qtype;
  e.ListID = list;
  e.ListName = std::move(listName);
  e.Rule = std::move(rule);
  e.Elapsed = Microsecond * 1500;
  return e;
}

// A block with a list, the usual case.
inline decision::Event Block(Time t, std::string domain, std::string client = "127.0.0.1",
                           uint16_t qtype = 1, int64_t list = 7, std::string listName = "Ads") {
  return Ev(t, std::move(domain), decision::ActionBlock, std::move(client), qtype, list,
            std::move(listName), "||x^");
}

// Opens the file with a connection of its own for checks, with the
// tallies' file attached as "tallies" when there is one.
inline std::unique_ptr<sqlite::Conn> Raw(const std::string& path) {
  auto c = sqlite::Conn::Open(sqlite::FileURI(path, ""), {});
  EXPECT_TRUE(c.has_value());
  if (!c) return nullptr;
  if (std::filesystem::exists(TalliesPath(path))) {
    auto at = (*c)->Prepare("ATTACH DATABASE ?1 AS tallies");
    EXPECT_TRUE(at.has_value());
    if (at) {
      EXPECT_TRUE((*at)->Bind(1, sqlite::FileURI(TalliesPath(path), "")).Run().has_value());
    }
  }
  return std::move(*c);
}

// The first column of the first row of sql as an integer (-1 on error).
inline int64_t Int(sqlite::Conn& c, const std::string& sql) {
  auto q = c.Prepare(sql);
  if (!q) {
    ADD_FAILURE() << sql << ": " << q.error().Message();
    return -1;
  }
  auto row = (*q)->Step();
  if (!row || !*row) return -1;
  return (*q)->Int(0);
}

inline std::string Text(sqlite::Conn& c, const std::string& sql) {
  auto q = c.Prepare(sql);
  if (!q) {
    ADD_FAILURE() << sql << ": " << q.error().Message();
    return "";
  }
  auto row = (*q)->Step();
  if (!row || !*row) return "<none>";
  return std::string((*q)->Text(0));
}

// Opens the store; a writable one once its writer has prepared the
// tallies (built behind Open) and made its first prune.
inline std::unique_ptr<Store> MustOpen(Config cfg) {
  auto s = Store::Open(std::move(cfg));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Message());
  if (s && !(*s)->Cfg().ReadOnly) (*s)->Flush();
  return s ? std::move(*s) : nullptr;
}

// An older engine's database: the query log without repeats and no rollup,
// at the schema version given, with six lookups of ads.test from ts on
// (four blocked, then two not).
inline void MakeOldDatabase(const std::string& path, int version, Time ts) {
  auto c = Raw(path);
  ASSERT_TRUE(c->Exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                      "CREATE TABLE queries (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER "
                      "NOT NULL, domain TEXT NOT NULL, qtype INTEGER NOT NULL, client TEXT NOT "
                      "NULL DEFAULT '', action TEXT NOT NULL, list_id INTEGER NOT NULL DEFAULT 0, "
                      "list TEXT NOT NULL DEFAULT '', rule TEXT NOT NULL DEFAULT '', elapsed_us "
                      "INTEGER NOT NULL DEFAULT 0);"
                      "CREATE TABLE totals (key TEXT PRIMARY KEY, count INTEGER NOT NULL "
                      "DEFAULT 0);")
                  .has_value());
  ASSERT_TRUE(
      c->Exec(fmt::format("INSERT INTO meta VALUES ('schema_version', '{}')", version)).has_value());
  const int64_t ms = UnixMillis(ts);
  for (int i = 0; i < 6; i++) {
    ASSERT_TRUE(c->Exec(fmt::format("INSERT INTO queries (ts, domain, qtype, client, action, "
                                    "list_id, list) VALUES ({}, 'ads.test', 1, '10.0.0.{}', "
                                    "'{}', 7, 'Ads')",
                                    ms + i, i % 2, i < 4 ? "block" : "none"))
                    .has_value());
  }
}

}  // namespace brisel::store::testing
