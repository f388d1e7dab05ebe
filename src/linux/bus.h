// The buses: the session bus (where the accessibility bus is found and
// toolkit accessibility is switched on) and the accessibility bus, over
// which AT-SPI events arrive, both over GDBus (reads take connections of
// their own, connections.h, to the address this connection was made to).
// Connections are made within the running call's bounds, and made again
// after the accessibility bus goes away. Backend thread only.
#ifndef SELECTION_LINUX_BUS_H_
#define SELECTION_LINUX_BUS_H_

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "linux/atspi.h"

namespace selection {
namespace linux_backend {

// Starts connecting to the session bus where there is no connection to it,
// without waiting, so that it is made while other things are asked.
void StartConnecting();

// Whether there is a live connection to the accessibility bus, connecting
// first when there is not (or no longer) and the bus is there.
bool ConnectAccessibilityBus();

// The connection to the accessibility bus; null when there is none.
GDBusConnection* AccessibilityBus();
// The address that connection was made to; empty when there is none.
const std::string& AccessibilityBusAddress();

// The backend's own connection to the session bus (not GLib's shared one),
// made within the running call's bounds when there is none (or no longer);
// null when there is no session bus.
GDBusConnection* SessionBusConnection();

// org.a11y.Status.IsEnabled on the session bus; false when it cannot be read.
bool ToolkitAccessibilityEnabled();
// Sets it to true and waits for the bus launcher's reply; false when it was
// not accepted.
bool EnableToolkitAccessibility();

// Whether the accessibility registry answers, within the running call's bounds.
bool RegistryAnswers();

// An AT-SPI event: the object it is about, and its first detail.
struct AccessibleEvent {
  Node source;
  int32_t detail1 = 0;
};

// Calls `handler` with every AT-SPI event of `type` (e.g.
// "object:state-changed:focused", "window:activate"), from now on and across
// reconnections; the registry is told, so that applications send them.
// Returns the subscription's id.
using EventHandler = std::function<void(const AccessibleEvent& event)>;
uint64_t Subscribe(const char* type, EventHandler handler);
// Ends the subscription `id`; the registry is told once no other
// subscription has its type. Not from an event's handler.
void Unsubscribe(uint64_t id);

// Calls `handler` with the bus name of each application that leaves the
// accessibility bus, and with "" when the bus itself goes away.
void OnApplicationGone(std::function<void(const std::string& application)> handler);
// Calls `handler` whenever accessibility may have been allowed or taken
// back: toolkit accessibility's IsEnabled changed (or was invalidated) on the
// session bus, or the bus launcher, and with it the accessibility bus, came
// or went. Heard only once the session bus is connected to.
void OnAccessibilityChanged(std::function<void()> handler);
// Connects to the session bus, when it is not yet, so that the changes
// above are heard; within the running call's bounds.
void HearAccessibilityChanges();
// Calls `handler` with each object an application says is gone (its cache's
// RemoveAccessible).
void OnObjectGone(std::function<void(const Node& object)> handler);

// Sends a ping to `application` and calls `done` on the backend thread with
// whether it answered; never waits.
void PingApplication(const std::string& application, std::function<void(bool answered)> done);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_BUS_H_
