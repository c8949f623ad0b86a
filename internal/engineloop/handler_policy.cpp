#include "internal/engineloop/handler_policy.h"

namespace brisel::engineloop {
namespace {

class handlerPolicy final : public Policy {
 public:
  explicit handlerPolicy(std::shared_ptr<filter::Handler> h) : h_(std::move(h)) {}
  void SetPauseEnd(Time end) override { h_->SetPauseUntil(end); }
  void SetBlockMode(const filter::BlockMode& mode) override { h_->SetMode(mode); }
  void SetSafeSearch(std::shared_ptr<const safesearch::Table> t) override { h_->SetSafeSearch(std::move(t)); }
  void SetSchedules(schedule::Table t) override {
    h_->SetSchedule(std::make_shared<const schedule::Table>(std::move(t)));
  }
  void SetLookalikes(std::shared_ptr<const lookalike::Matcher> m) override { h_->SetLookalikes(std::move(m)); }
  void SetAllowRebinding(bool allow) override { h_->SetAllowRebinding(allow); }

 private:
  std::shared_ptr<filter::Handler> h_;
};

}  // namespace

std::shared_ptr<Policy> PolicyOf(std::shared_ptr<filter::Handler> h) {
  if (!h) return nullptr;
  return std::make_shared<handlerPolicy>(std::move(h));
}

}  // namespace brisel::engineloop
