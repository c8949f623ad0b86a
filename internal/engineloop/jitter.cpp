#include "internal/engineloop/jitter.h"

#include <random>

namespace brisel::engineloop {

Duration jitterWith(Duration d, double u) {
  if (d <= Duration()) return d;
  const int64_t quarter = d.Nanoseconds() / 4;
  const auto spread = static_cast<int64_t>(u * 2.0 * static_cast<double>(quarter));
  return Duration(d.Nanoseconds() + spread - quarter);
}

Duration jitter(Duration d) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  return jitterWith(d, dist(gen));
}

}  // namespace brisel::engineloop
