// The method table's rows of the accountability partner: their state, a new
// partner's setup, adding them with their first code and removing them.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/records.h"
#include "cmd/brisel/save_result.h"
#include "internal/base/text.h"
#include "internal/uiapi/partners.h"

namespace brisel::ui {
namespace {

struct AddArgs {
  std::string name, secret, code, password;
  template <typename V>
  void visit(V& v) { v("name", name); v("secret", secret); v("code", code); v("password", password); }
};

// A partner's code, or empty to remove after the longer wait.
struct CodeArgs {
  std::string code;
  template <typename V>
  void visit(V& v) { v("code", code); }
};

}  // namespace

void App::partnerMethods(MethodTable& t) {
  const uiapi::API& api = *api_;
  t.Add({.name = "PartnerState", .answer = "the partner's state"},
        [&api](const NoArgs&) { return api.GetPartnerState(); });
  t.Add({.name = "NewPartner", .answer = "a new partner's secret and QR code"},
        [&api](const NameArgs& a) { return api.NewPartner(a.name); });
  t.Add({.name = "AddPartner", .changes = true, .answer = "a save result with wrongCode and the backup codes"},
        [&api](const AddArgs& a) {
    auto codes = api.AddPartner(a.name, a.secret, a.code, a.password);
    PartnerAdded r;
    if (!codes && Is(codes.error(), uiapi::ErrCodeMismatch)) {
      r.wrongCode = true;
      r.save.error = codes.error().Message();
      return r;
    }
    r.save = Finish(codes ? Ok() : Status(Fail(codes.error())), SaveResult{});
    if (codes) r.backup = *codes;
    return r;
  });
  t.Add({.name = "RemovePartner", .changes = true, .answer = "a save result with removingOn"},
        [&api](const CodeArgs& a) {
    const std::string& code = a.code;
    SaveResult r;
    if (uiapi::PartnerState st = api.GetPartnerState(); st.InForce) {
      r.delay = TrimSpace(code).empty() ? st.RemoveWaits : st.RemoveNowWaits;
    }
    Time held_until;
    PartnerRemoving answer;
    answer.save = Finish(api.RemovePartner(code, &held_until), r);
    // When it takes effect, so the page shows the partner as removing from
    // this answer on.
    if (!held_until.IsZero()) answer.removingOn = uiapi::longDateTime(held_until);
    return answer;
  });
}

}  // namespace brisel::ui
