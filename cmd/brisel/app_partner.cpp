// The bound methods of the accountability partner: their state, a new
// partner's setup, adding them with their first code and removing them.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/records.h"
#include "cmd/brisel/save_result.h"
#include "internal/base/text.h"
#include "internal/uiapi/partners.h"

namespace brisel::ui {

void App::partnerMethods(uishell::Methods& m) {
  const uiapi::API& api = *api_;
  m["PartnerState"] = [&api](const Json&) -> Result<Json> { return ToJSON(api.GetPartnerState()); };
  m["NewPartner"] = [&api](const Json& a) -> Result<Json> {
    auto s = api.NewPartner(textArg(a, 0));
    if (!s) return Fail(s.error());
    return ToJSON(*s);
  };
  m["AddPartner"] = [&api](const Json& a) -> Result<Json> {
    auto codes = api.AddPartner(textArg(a, 0), textArg(a, 1), textArg(a, 2), textArg(a, 3));
    if (!codes && Is(codes.error(), uiapi::ErrCodeMismatch)) {
      Json r = ToJSON(SaveResult{});
      r["wrongCode"] = true;
      r["error"] = codes.error().Message();
      r["backup"] = Json::array();
      return r;
    }
    Json r = ToJSON(Finish(codes ? Ok() : Status(Fail(codes.error())), SaveResult{}));
    r["wrongCode"] = false;
    r["backup"] = codes ? Json(*codes) : Json::array();
    return r;
  };
  m["RemovePartner"] = [&api](const Json& a) -> Result<Json> {
    const std::string code = textArg(a, 0);
    SaveResult r;
    if (uiapi::PartnerState st = api.GetPartnerState(); st.InForce) {
      r.delay = TrimSpace(code).empty() ? st.RemoveWaits : st.RemoveNowWaits;
    }
    Time held_until;
    Json answer = ToJSON(Finish(api.RemovePartner(code, &held_until), r));
    // When it takes effect, so the page shows the partner as removing from
    // this answer on.
    answer["removingOn"] = held_until.IsZero() ? std::string() : uiapi::longDateTime(held_until);
    return answer;
  };
}

}  // namespace brisel::ui
