#include "internal/platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace brisel::platform {
namespace {

// The niceness of the lowest ordinary priority.
constexpr int kLowestNice = 19;

void setClass(pthread_t t, bool idle) {
  const sched_param none{};
  (void)pthread_setschedparam(t, idle ? SCHED_IDLE : SCHED_OTHER, &none);
}

}  // namespace

void LowestPriorityForThisThread() {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowestNice);
}

void IdleClassForThisThread(bool idle) { setClass(pthread_self(), idle); }

void IdleClass(std::thread& t, bool idle) {
  if (t.joinable()) setClass(t.native_handle(), idle);
}

}  // namespace brisel::platform
