// The page reads each method's answer by its keys: a table of methods and
// the shape each answers on a fresh machine (every key, and the kind of
// each value, a list by its first item) holds those keys as they are.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/feedsig/test_key.h"
#include "internal/partner/partner.h"
#include "internal/store/store.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/update.h"

namespace brisel::ui {
namespace {

// The value's keys and kinds, its texts and numbers left out.
Json Shape(const Json& j) {
  if (j.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : j.items()) out[k] = Shape(v);
    return out;
  }
  if (j.is_array()) return j.empty() ? Json::array() : Json::array({Shape(j.front())});
  if (j.is_string()) return "text";
  if (j.is_boolean()) return "bool";
  if (j.is_number()) return "number";
  return nullptr;
}

struct AnswerCase {
  std::string method;
  Json args;
  std::string shape;
};

class AnswerShapes : public MethodsTest {
 protected:
  void Expect(const std::vector<AnswerCase>& cases) {
    for (const AnswerCase& c : cases) {
      SCOPED_TRACE(c.method);
      auto answer = methods_[c.method](c.args);
      if (!answer) {
        ADD_FAILURE() << answer.error().Message();
        continue;
      }
      EXPECT_EQ(Shape(*answer).dump(), c.shape);
    }
  }
};

// A showing message with every part, signed as the maker signs them.
void WriteMessage(const std::string& dir, const feedsig::testing::TestKey& key) {
  const std::string body = R"({"published":"2026-12-14T10:00:00Z","messages":[{"id":"news","level":"info",)"
                           R"("title":"News","body":"Read it","link":"https://brisel.app/news","linkText":"More",)"
                           R"("from":"2026-01-01","until":"9999-12-31","olderThan":"99.0.0","fromVersion":"0.1.0"}]})";
  const std::string head = std::string(messages::kHeader);
  ASSERT_TRUE(WriteFileAtomic(dir + "/messages.txt", head + "\n" + key.SignLine(head + "\n" + body) + "\n" + body));
}

// One lookup in the statistics database.
void RecordALookup(const std::string& path) {
  auto s = store::Store::Open({.Path = path}).value();
  decision::Event e;
  e.Time = Time::Now() - Minute;
  e.Domain = "one.test";
  e.Action = "block";
  s->Record(e);
  ASSERT_TRUE(s->Close());
}

std::string ShapesCodeNow(const std::string& secret) {
  std::string bytes;
  EXPECT_TRUE(Base32Decode(secret, &bytes));
  return partner::CodeAt(bytes, Time::Now().UnixSeconds() / 30);
}

TEST_F(AnswerShapes, EachMethodAnswersTheKeysThePageReads) {
  testsupport::TempDir dir;
  feedsig::testing::TestKey key;
  uiapi::UpdaterOptions o;
  o.Version = std::string(kVersion);
  o.ListsDir = dir.Dir();
  o.MessagesKey = [&key] { return Result<std::string>(key.Public()); };
  uiapi::Updater updater(std::move(o));
  app_->SetUpdater(&updater);
  methods_ = app_->Methods().value();
  const Json settings = config::ToJSON(config::Default());
  const std::vector<AnswerCase> cases = {
      {"Catalog", Json::object(),
       "{\"groups\":[{\"id\":\"text\",\"name\":\"text\",\"desc\":\"text\",\"defaultOn\":\"bool\"}],\"providers\":[{\"id\":\"text\",\"name\":\"text\",\"note\":\"text\",\"terms\":{\"ok\":\"bool\",\"finding\":\"text\",\"read\":\"text\",\"source\":\"text\"},\"blocks\":{\"adult\":\"bool\",\"malware\":\"bool\",\"ads\":\"bool\"},\"alternate\":\"text\",\"doh\":\"text\",\"dot\":\"text\",\"plain\":[\"text\"]}],\"blockModes\":[\"text\"],\"youtubeModes\":[\"text\"],\"transports\":[\"text\"],\"attributions\":[\"text\"]}"},
      {"Service", Json::object(),
       "{\"name\":\"text\",\"state\":\"text\",\"startType\":\"text\",\"installed\":\"bool\",\"running\":\"bool\",\"pid\":\"number\"}"},
      {"CommandLine", Json::object(),
       "{\"folder\":\"text\",\"exe\":\"text\",\"rule\":\"text\",\"everyday\":[{\"title\":\"text\",\"commands\":[{\"line\":\"text\",\"means\":\"text\"}]}]}"},
      {"Dashboard", Json::object(),
       "{\"allTime\":{\"total\":\"number\",\"blocked\":\"number\",\"allowed\":\"number\",\"blockRate\":\"number\"},\"window\":{\"total\":\"number\",\"blocked\":\"number\",\"allowed\":\"number\",\"blockRate\":\"number\"},\"windowFrom\":\"text\",\"prior\":{\"total\":\"number\",\"blocked\":\"number\",\"allowed\":\"number\",\"blockRate\":\"number\"},\"topBlocked\":[],\"byList\":[],\"activity\":[],\"service\":{\"name\":\"text\",\"state\":\"text\",\"startType\":\"text\",\"installed\":\"bool\",\"running\":\"bool\",\"pid\":\"number\"},\"pending\":null,\"settings\":{\"version\":\"number\",\"upstream\":{\"provider\":\"text\",\"transport\":\"text\",\"timeout\":\"text\"},\"listener\":{\"address\":\"text\",\"port\":\"number\",\"cache_size_bytes\":\"number\"},\"filtering\":{\"enabled\":\"bool\",\"groups\":[\"text\"],\"block\":[],\"allow\":[],\"block_mode\":\"text\",\"doh_guard\":\"bool\",\"pause_until\":\"text\"},\"safe_search\":{\"enabled\":\"bool\",\"youtube\":\"text\"},\"schedules\":[],\"statistics\":{\"enabled\":\"bool\",\"query_log\":\"bool\",\"retention\":\"text\",\"max_rows\":\"number\"},\"usage\":{\"apps\":\"bool\",\"sites\":\"bool\",\"idle_after\":\"text\"},\"system_dns\":{\"apply\":\"bool\",\"watch_interval\":\"text\",\"health_interval\":\"text\"},\"browsers\":{\"lock_doh\":\"bool\"},\"hosts\":{\"watch\":\"bool\"},\"notifications\":{\"enabled\":\"bool\"},\"egress\":{\"enabled\":\"bool\",\"block_dot\":\"bool\",\"block_known_doh\":\"bool\"},\"apps\":{\"enabled\":\"bool\"},\"paths\":{\"enabled\":\"bool\"},\"limits\":{\"enabled\":\"bool\"},\"extensions\":{\"enabled\":\"bool\"},\"browser_lock\":{\"enabled\":\"bool\"},\"page_filter\":{\"enabled\":\"bool\"},\"web_filter\":{\"enabled\":\"bool\",\"block_quic\":\"bool\",\"strip_tracking_params\":\"bool\"},\"protection\":{\"unblock_delay\":\"text\"}},\"groups\":[{\"id\":\"text\",\"name\":\"text\",\"description\":\"text\",\"enabled\":\"bool\",\"scheduled\":\"bool\",\"blockingNow\":\"bool\",\"nextChange\":\"text\"}],\"safeSearch\":\"text\",\"warnings\":[\"text\"],\"protection\":{\"layers\":[{\"name\":\"text\",\"detail\":\"text\",\"inPlace\":\"bool\"}],\"unblockDelay\":\"text\",\"elevated\":\"bool\"},\"pauses\":{\"limited\":\"bool\",\"perDay\":\"number\",\"left\":\"number\",\"maxMinutes\":\"number\"},\"focus\":{\"on\":\"bool\",\"kind\":\"text\",\"round\":\"number\",\"from\":null,\"to\":null,\"rounds\":\"number\",\"ends\":null,\"groups\":[\"text\"],\"plan\":[]},\"plans\":[],\"account\":{\"name\":\"text\",\"admin\":\"bool\"},\"notRecorded\":{\"count\":\"number\"}}"},
      {"PasswordState", Json::object(),
       "{\"set\":\"bool\",\"inForce\":\"bool\",\"minLength\":\"number\",\"clearWaits\":\"text\"}"},
      {"PartnerState", Json::object(),
       "{\"set\":\"bool\",\"name\":\"text\",\"added\":\"text\",\"inForce\":\"bool\",\"removeWaits\":\"text\",\"removeNowWaits\":\"text\",\"removingOn\":\"text\"}"},
      {"NewPartner", Json{{"name", "Sam"}},
       "{\"secret\":\"text\",\"typed\":\"text\",\"qr\":\"text\"}"},
      {"Setup", Json::object(),
       "{\"needed\":\"bool\",\"questions\":[{\"key\":\"text\",\"question\":\"text\",\"note\":\"text\",\"answers\":[{\"value\":\"text\",\"label\":\"text\",\"note\":\"text\"}],\"multi\":\"bool\"}]}"},
      {"Limits", Json::object(),
       "{\"inForce\":\"bool\",\"measuring\":\"bool\",\"statuses\":[]}"},
      {"Apps", Json::object(),
       "{\"enabled\":\"bool\",\"confirmRecoveryTools\":\"bool\",\"rules\":[],\"inForce\":[],\"critical\":[\"text\"],\"needsConfirmation\":[\"text\"],\"methods\":[\"text\"]}"},
      {"Paths", Json::object(),
       "{\"enabled\":\"bool\",\"rules\":[],\"inForce\":[],\"refused\":[\"text\"],\"audiences\":[\"text\"]}"},
      {"Extensions", Json::object(),
       "{\"enabled\":\"bool\",\"rules\":[],\"states\":[{\"extension\":{\"id\":\"text\",\"name\":\"text\",\"desc\":\"text\",\"chrome\":\"text\",\"edge\":\"text\",\"firefox\":\"text\",\"installUrl\":\"text\"},\"installUrl\":\"text\",\"wanted\":\"bool\",\"browsers\":[{\"browser\":\"text\",\"family\":\"text\",\"key\":\"text\",\"storeId\":\"text\",\"installs\":\"bool\",\"locked\":\"bool\",\"enforced\":\"bool\"}],\"enforced\":\"number\"}],\"elevated\":\"bool\",\"reassertEvery\":\"text\"}"},
      {"BrowserLock", Json::object(),
       "{\"enabled\":\"bool\",\"allow\":[],\"browsers\":[{\"name\":\"text\",\"exe\":\"text\",\"installed\":\"bool\",\"excepted\":\"bool\",\"byName\":\"bool\"}],\"installed\":\"number\",\"supported\":[\"text\"],\"recent\":[],\"sweepEvery\":\"text\"}"},
      {"RunningApps", Json::object(),
       "[{\"exe\":\"text\",\"path\":\"text\",\"instances\":\"number\",\"refused\":\"bool\",\"needsConfirmation\":\"bool\"}]"},
      {"InstalledApps", Json::object(),
       "[]"},
      {"CheckRules", Json{{"lines", {"example.com", "||bad"}}},
       "[{\"text\":\"text\",\"ok\":\"bool\",\"problem\":\"text\",\"kind\":\"text\",\"means\":\"text\",\"note\":\"text\",\"title\":\"bool\"}]"},
      {"CheckChange", Json{{"settings", settings}},
       "{\"reasons\":[],\"delay\":\"text\"}"},
      {"RemoteTools", Json::object(),
       "[{\"id\":\"text\",\"name\":\"text\"}]"},
      {"GetUpdate", Json::object(),
       "{\"available\":\"bool\",\"latest\":\"text\",\"released\":\"text\",\"canInstall\":\"bool\",\"needsPassword\":\"bool\"}"},
      {"UpdateDownload", Json::object(),
       "{\"active\":\"bool\",\"done\":\"number\",\"total\":\"number\",\"installing\":\"bool\"}"},
      {"Health", Json::object(),
       "{\"checkedAt\":\"text\",\"items\":[{\"group\":\"text\",\"name\":\"text\",\"state\":\"text\",\"detail\":\"text\",\"fix\":\"text\"}],\"gaps\":\"number\",\"unknowns\":\"number\",\"summary\":\"text\",\"elevated\":\"bool\",\"settling\":\"bool\"}"},
      {"Usage", Json{{"hours", 24}},
       "{\"appsEnabled\":\"bool\",\"sitesEnabled\":\"bool\",\"windowFrom\":\"text\",\"windowLabel\":\"text\",\"totalSeconds\":\"number\",\"apps\":null,\"hourly\":null,\"sites\":null,\"window\":{\"seconds\":\"number\",\"switches\":\"number\",\"apps\":\"number\"},\"prior\":{\"seconds\":\"number\",\"switches\":\"number\",\"apps\":\"number\"},\"recordFrom\":\"text\",\"databasePath\":\"text\",\"sizeBytes\":\"number\",\"notes\":[\"text\"],\"warnings\":[\"text\"],\"siteWindow\":{\"seconds\":\"number\",\"switches\":\"number\",\"apps\":\"number\"},\"sitePrior\":{\"seconds\":\"number\",\"switches\":\"number\",\"apps\":\"number\"},\"keepDays\":\"number\",\"measuring\":\"bool\"}"},
      {"UsagePeriod", Json{{"kind", "day"}, {"offset", 0}},
       "{\"appsEnabled\":\"bool\",\"sitesEnabled\":\"bool\",\"windowFrom\":\"text\",\"windowLabel\":\"text\",\"totalSeconds\":\"number\",\"apps\":null,\"hourly\":null,\"sites\":null,\"window\":{\"seconds\":\"number\",\"switches\":\"number\",\"apps\":\"number\"},\"prior\":{\"seconds\":\"number\",\"switches\":\"number\",\"apps\":\"number\"},\"recordFrom\":\"text\",\"databasePath\":\"text\",\"sizeBytes\":\"number\",\"notes\":[\"text\"],\"warnings\":[\"text\"],\"period\":{\"kind\":\"text\",\"offset\":\"number\",\"label\":\"text\",\"from\":\"text\",\"to\":\"text\",\"step\":\"text\",\"current\":\"bool\",\"priorLabel\":\"text\"},\"siteWindow\":{\"seconds\":\"number\",\"switches\":\"number\",\"apps\":\"number\"},\"sitePrior\":{\"seconds\":\"number\",\"switches\":\"number\",\"apps\":\"number\"},\"keepDays\":\"number\",\"measuring\":\"bool\"}"},
      {"StopFocus", Json::object(),
       "{\"ok\":\"bool\",\"needsElevation\":\"bool\",\"needsPassword\":\"bool\",\"wrongPassword\":\"bool\",\"error\":\"text\",\"delayed\":[],\"delay\":\"text\",\"restartRequired\":[],\"outcome\":\"text\",\"secret\":\"text\",\"weakens\":[],\"heldUntil\":\"text\"}"},
  };
  Expect(cases);

  // The reads of a machine in use, and the saves that answer more than a
  // save result.
  WriteMessage(dir.Dir(), key);
  RecordALookup(api_->DatabasePath());
  ASSERT_TRUE(config::Save(settings_, config::Default()));
  const std::string secret = Call("NewPartner", Json{{"name", "Sam"}})["secret"];
  const Json setupAnswers = Json{{"goals", {"adult"}}, {"undo", "day"}, {"remote", {"anydesk"}}};
  const std::vector<AnswerCase> more = {
      {"GetPaths", Json::object(),
       "{\"settings\":\"text\",\"database\":\"text\",\"usage\":\"text\"}"},
      {"RecentQueries", Json{{"count", 5}},
       "[{\"time\":\"text\",\"domain\":\"text\",\"action\":\"text\",\"list\":\"text\",\"client\":\"text\",\"elapsed\":\"text\",\"repeats\":\"number\"}]"},
      {"Messages", Json::object(),
       "[{\"id\":\"text\",\"level\":\"text\",\"title\":\"text\",\"body\":\"text\",\"link\":\"text\",\"linkText\":\"text\",\"from\":\"text\",\"until\":\"text\",\"olderThan\":\"text\",\"fromVersion\":\"text\"}]"},
      {"InstallUpdate", Json{{"version", "9.9.9"}, {"password", ""}},
       "{\"installed\":\"bool\",\"declined\":\"bool\",\"wrongPassword\":\"bool\",\"needsPassword\":\"bool\",\"error\":\"text\"}"},
      {"ApplySetup", Json{{"answers", setupAnswers}, {"password", ""}},
       "{\"ok\":\"bool\",\"needsElevation\":\"bool\",\"needsPassword\":\"bool\",\"wrongPassword\":\"bool\",\"error\":\"text\",\"delayed\":[],\"delay\":\"text\",\"restartRequired\":[\"text\"],\"outcome\":\"text\",\"secret\":\"text\",\"weakens\":[],\"heldUntil\":\"text\",\"changes\":[\"text\"]}"},
      {"AddPartner", Json{{"name", "Sam"}, {"secret", secret}, {"code", "000000"}, {"password", ""}},
       "{\"ok\":\"bool\",\"needsElevation\":\"bool\",\"needsPassword\":\"bool\",\"wrongPassword\":\"bool\",\"error\":\"text\",\"delayed\":[],\"delay\":\"text\",\"restartRequired\":[],\"outcome\":\"text\",\"secret\":\"text\",\"weakens\":[],\"heldUntil\":\"text\",\"wrongCode\":\"bool\",\"backup\":[]}"},
      {"AddPartner", Json{{"name", "Sam"}, {"secret", secret}, {"code", ShapesCodeNow(secret)}, {"password", ""}},
       "{\"ok\":\"bool\",\"needsElevation\":\"bool\",\"needsPassword\":\"bool\",\"wrongPassword\":\"bool\",\"error\":\"text\",\"delayed\":[],\"delay\":\"text\",\"restartRequired\":[],\"outcome\":\"text\",\"secret\":\"text\",\"weakens\":[],\"heldUntil\":\"text\",\"wrongCode\":\"bool\",\"backup\":[\"text\"]}"},
      {"RemovePartner", Json{{"code", ""}},
       "{\"ok\":\"bool\",\"needsElevation\":\"bool\",\"needsPassword\":\"bool\",\"wrongPassword\":\"bool\",\"error\":\"text\",\"delayed\":[],\"delay\":\"text\",\"restartRequired\":[],\"outcome\":\"text\",\"secret\":\"text\",\"weakens\":[],\"heldUntil\":\"text\",\"removingOn\":\"text\"}"},
  };
  Expect(more);
}

}  // namespace
}  // namespace brisel::ui
