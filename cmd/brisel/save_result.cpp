#include "cmd/brisel/save_result.h"

#include <nlohmann/json.hpp>

#include "internal/base/log.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/blocking.h"

namespace brisel::ui {

void to_json(Json& j, const SaveResult& r) {
  j = Json{{"ok", r.ok},
              {"needsElevation", r.needsElevation},
              {"needsPassword", r.needsPassword},
              {"wrongPassword", r.wrongPassword},
              {"error", r.error},
              {"delayed", r.delayed},
              {"delay", r.delay},
              {"restartRequired", r.restartRequired}};
}

SaveResult Finish(const Status& st, SaveResult r, std::string_view msg) {
  if (st) {
    r.ok = true;
    return r;
  }
  const Error& e = st.error();
  log::Warn(msg, {{"err", e}});
  if (Is(e, partner::ErrNoPassword)) r.needsPassword = true;
  else if (Is(e, guard::ErrIncorrectPassword)) r.wrongPassword = true;
  else if (Is(e, uiapi::ErrNeedsAdmin)) r.needsElevation = true, r.error = e.Message();
  else r.error = uiapi::RefusalWords(e);
  return r;
}

}  // namespace brisel::ui
