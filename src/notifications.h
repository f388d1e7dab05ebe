// The backend's notifications of change as a plain C table, exported by every
// build of the selection module, so that the watch module (loaded on its own)
// reaches the subscriptions of the backend it watches.
#ifndef SELECTION_NOTIFICATIONS_H_
#define SELECTION_NOTIFICATIONS_H_

#include <cstdint>

#include "export.h"

namespace selection {

struct NotificationTable {
  const char* mode;  // "events" or "polling"
  uint64_t (*subscribe)(void (*changed)(void* context), void* context);
  void (*follow)(uint64_t subscription, int32_t pid);
  void (*unsubscribe)(uint64_t subscription);
};

}  // namespace selection

extern "C" SELECTION_EXPORT
const selection::NotificationTable* frontmost_selection_notifications();

#endif  // SELECTION_NOTIFICATIONS_H_
