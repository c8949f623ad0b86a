// The statistics recorder of an engine whose database could not be opened
// at start: queries are recorded nowhere until the retry opens one, and from
// then on into it, without restarting the DNS side that holds the recorder.
// Thread safety: Record is lock-free and safe for concurrent use with one
// Set; Set is called at most once.
#pragma once

#include <atomic>
#include <memory>
#include <span>

#include "internal/decision/decision.h"

namespace brisel::svc {

class LateRecorder final : public decision::Recorder {
 public:
  void Record(decision::Event e) override {
    if (decision::Recorder* r = inner_.load(std::memory_order_acquire)) r->Record(std::move(e));
  }
  void RecordBatch(std::span<const decision::Event> events) override {
    if (decision::Recorder* r = inner_.load(std::memory_order_acquire)) r->RecordBatch(events);
  }
  // Starts recording into r, which this keeps alive.
  void Set(std::shared_ptr<decision::Recorder> r) {
    owned_ = std::move(r);
    inner_.store(owned_.get(), std::memory_order_release);
  }

 private:
  std::shared_ptr<decision::Recorder> owned_;  // written once, before inner_
  std::atomic<decision::Recorder*> inner_{nullptr};
};

}  // namespace brisel::svc
