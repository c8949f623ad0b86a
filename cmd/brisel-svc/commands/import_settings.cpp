// -import-settings: the elevated save. It repeats every check the interface
// made, because the request file is only as trustworthy as whoever wrote it.
#include <algorithm>

#include "cmd/brisel-svc/commands/apps.h"
#include "cmd/brisel-svc/commands/import_settings.h"
#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/sha256.h"
#include "internal/base/text.h"
#include "internal/config/enforced.h"
#include "internal/config/focus.h"
#include "internal/config/pending.h"
#include "internal/configfile/edit.h"
#include "internal/config/weaken.h"
#include "internal/guard/password.h"
#include "internal/partner/gate.h"
#include "internal/partner/partner.h"

namespace brisel::svc {
namespace {

// netsh takes about a second a call, longer on a loaded machine.
constexpr Duration kImportAppsLimit = Second * 60;

Result<config::ImportRequest> loadRequest(const std::string& path, std::string_view sha256) {
  auto text = ReadRegularFile(path);
  if (!text) return Fail(Wrapf(text.error(), "reading {}", Quote(path)));
  // The window names the digest of what it wrote; the file lies in the
  // person's temporary folder, where another program of theirs could have
  // put another in its place.
  if (!sha256.empty() && Sha256Hex(*text) != ToLower(sha256)) {
    return Fail(Errorf("{} is not the request the window wrote (it was changed or replaced since), so nothing "
                       "was imported",
                       Quote(path)));
  }
  auto j = ParseJSON(*text);
  if (!j) return Fail(Wrapf(j.error(), "parsing {}", Quote(path)));
  if (!j->is_object() || !j->contains("settings")) {
    return Fail(Errorf("{} has no \"settings\" key: an import request is {{\"settings\": {{...}}}}, not a bare "
                       "settings file. Importing it as given would replace every setting on this machine with the "
                       "defaults",
                       Quote(path)));
  }
  auto req = config::DecodeImportRequest(*text);
  if (!req) return Fail(Wrapf(req.error(), "the request holds invalid settings"));
  return req;
}

Status savePartnerKey(const std::string& key_path, const config::Config& cur, const config::ImportRequest& req,
                      const config::Config& next) {
  auto k = partner::Decode(req.PartnerKey);
  if (!k) return Fail(Wrapf(k.error(), "the partner key in the request is damaged"));
  const config::Partner& np = next.Protection.Partner;
  if (!np.Set() || np.Key != k->ID) return Fail(Errorf("the partner key in the request is not for the partner it adds"));
  auto id = partner::ID(k->Secret);
  if (!id || *id != k->ID) return Fail(Errorf("the partner key in the request does not match its secret"));
  if (cur.Protection.Partner.Set() && cur.Protection.Partner.Key != k->ID) {
    return Fail(Errorf("this computer already has an accountability partner; remove them first"));
  }
  return partner::Write(key_path, *k);
}

// The partner's release (when they typed their code to be removed) and a
// new partner's key, recorded before the settings that need them.
Status recordPartner(const std::string& path, const config::ImportRequest& req, const config::Config& cur,
                     const config::Config& next) {
  const std::string key_path = partner::KeyPath(path);
  const config::Partner& was = cur.Protection.Partner;
  if (was.Set() && next.Protection.Partner.Key != was.Key && !TrimSpace(req.Password).empty()) {
    Time now = Time::Now();
    if (Status st = partner::Release(partner::ReleasePath(path), key_path, TrimSpace(req.Password), now,
                                     config::Enforced(cur, now).Protection);
        !st) {
      return st;
    }
  }
  if (!req.PartnerKey.empty()) return savePartnerKey(key_path, cur, req, next);
  return Ok();
}

}  // namespace

Status runImportSettings(const std::string& request_path, const RunOpts& o) {
  auto req = loadRequest(request_path, o.importSha256);
  if (!req) return Fail(req.error());
  auto path = settingsPath(o);
  if (!path) return Fail(path.error());
  // The settings transaction, as the window's own save: merged with the
  // request's base, a hard moment never shortened, the newer focus session
  // kept, the one gate; the password and partner may change here, each
  // judged by the gate.
  config::EditRequest edit;
  edit.Base = req->Base;
  edit.Edited = req->Settings;
  edit.Secret = req->Password;
  edit.Now = Time::Now();
  edit.KeepSecrets = false;
  edit.BeforeWrite = [&](const config::Config& cur, const config::Config& next) {
    return recordPartner(*path, *req, cur, next);
  };
  const config::EditAnswer a = config::Edit(*path, edit);
  if (!a.Result) return a.Result;
  // A held import is not in the file: its program blocks wait with it.
  if (!reportChange(a, fmt::format("Imported settings into {}", *path))) {
    printWeakens(a);
    return Ok();
  }
  // The window's save with no service running: its program blocks go on
  // now, the same set the engine applies. The save itself stands either way.
  if (Status st = applyAppsNow(Context::WithTimeout(Context::Background(), kImportAppsLimit), *path, o, req->Settings);
      !st) {
    writeOut(fmt::format("\nThe program blocks could not be applied yet: {}\n", st.error().Message()));
  }
  return Ok();
}

}  // namespace brisel::svc
