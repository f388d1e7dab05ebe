// The exported table of the backend's notifications of change.
#include "notifications.h"

#include "backend.h"

extern "C" const selection::NotificationTable* frontmost_selection_notifications() {
  using namespace selection::impl;
  static const selection::NotificationTable table = {
      kNotificationMode, &Subscribe, &Follow, &Unsubscribe,
  };
  return &table;
}
