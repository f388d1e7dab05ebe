// Notifications of change on Linux: not yet from AT-SPI's events, so the
// backend says "polling" and a subscription is never called; watchers rely on
// their safety poll.
#include <atomic>

#include "backend.h"

namespace selection {
namespace impl {

const char* const kNotificationMode = "polling";

uint64_t Subscribe(ChangeCallback, void*) {
  static std::atomic<uint64_t> next{1};
  return next++;
}

void Follow(uint64_t, int32_t) {}

void Unsubscribe(uint64_t) {}

}  // namespace impl
}  // namespace selection
