#include "internal/engineloop/kick.h"

#include <gtest/gtest.h>

#include <string>

namespace brisel::engineloop {
namespace {

// Whether a wait of an hour ends by a kick (true) rather than by the end of
// a context that ends on its own after limit.
bool wokenByKick(Kick& k, Duration limit) {
  Context ctx = Context::WithTimeout(Context::Background(), limit);
  k.Wait(ctx, Hour);
  return !ctx.Done();
}

// A kick wakes the watch's next wait once; a signal made open keeps a kick
// from before its watch; a closed one drops kicks.
TEST(Kick, WakesTheNextWaitOnceWhileOpen) {
  struct Case {
    std::string name;
    bool open;        // made open
    bool watchFirst;  // the watch opens it before the kick
    bool closeFirst;  // the watch ended before the kick
    bool wantWoken;
  };
  const Case cases[] = {
      {"kick while the watch runs", false, true, false, true},
      {"kick before the watch, signal made open", true, false, false, true},
      {"kick before the watch, signal made closed", false, false, false, false},
      {"kick after the watch ended", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kick k(c.open);
    if (c.watchFirst) k.Open();
    if (c.closeFirst) k.Close();
    k.Fire();
    k.Fire();  // a kick already pending is enough
    if (!c.closeFirst) k.Open();
    // A dropped kick leaves the wait to the short context; a kept one wakes
    // it long before the long one ends.
    EXPECT_EQ(wokenByKick(k, c.wantWoken ? Minute : Millisecond * 50), c.wantWoken);
    // The kick was taken: the next wait is the context's again.
    EXPECT_FALSE(wokenByKick(k, Millisecond * 50));
  }
}

}  // namespace
}  // namespace brisel::engineloop
