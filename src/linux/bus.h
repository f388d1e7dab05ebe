// The buses: the session bus (where the accessibility bus is found and
// toolkit accessibility is switched on) and the accessibility bus, over
// which libatspi reads and AT-SPI events arrive. Connections are made within
// the running call's bounds, and made again after the accessibility bus goes
// away. Backend thread only.
#ifndef SELECTION_LINUX_BUS_H_
#define SELECTION_LINUX_BUS_H_

#include <atspi/atspi.h>

#include <cstdint>
#include <functional>
#include <string>

#include "linux/holders.h"

namespace selection {
namespace linux_backend {

// Whether libatspi is connected to a live accessibility bus, connecting
// first when it is not (or no longer) and the bus is there.
bool ConnectAccessibilityBus();

// org.a11y.Status.IsEnabled on the session bus; false when it cannot be read.
bool ToolkitAccessibilityEnabled();
// Sets it to true and waits for the bus launcher's reply; false when it was
// not accepted.
bool EnableToolkitAccessibility();

// libatspi's desktop (the registry's root), within the running call's
// bounds: making it the first time asks the registry, with the timeout
// libatspi was last given; null when the call has no time left.
Object<AtspiAccessible> Desktop();

// Whether the accessibility registry answers over libatspi's connection.
bool RegistryAnswers();

// Calls `handler` with every AT-SPI event of `type` (as libatspi names them,
// e.g. "object:state-changed:focused"), from now on and across reconnections.
// The event is valid during the call only. Returns the subscription's id.
using EventHandler = std::function<void(const AtspiEvent& event)>;
uint64_t Subscribe(const char* type, EventHandler handler);
// Ends the subscription `id`; libatspi stops listening for its type (and
// the bus sends it no more) once no other subscription has that type. Not
// from an event's handler.
void Unsubscribe(uint64_t id);

// Calls `handler` with the bus name of each application that leaves the
// accessibility bus, and with "" when the bus itself goes away; after the
// latter, every accessible must be let go before libatspi starts again.
void OnApplicationGone(std::function<void(const std::string& application)> handler);

// Keeps `application` (libatspi's record of one application on the bus)
// for the next bus: libatspi never forgets such a record, even across its
// own restart, and would otherwise take the old bus's for an application
// of the new bus that has the same bus name.
void KeepApplication(AtspiApplication* application);

// Moves the connection libatspi uses for `application` to the backend's
// main context, where it is not already: libatspi opens a connection of its
// own to many applications (GTK's among them), on the default main context,
// which a host such as Electron dispatches on its own thread. Before any
// request to that application.
void AttachApplication(AtspiApplication* application);

// Sends a ping to `application` and calls `done` on the backend thread with
// whether it answered; never waits.
void PingApplication(const std::string& application, std::function<void(bool answered)> done);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_BUS_H_
