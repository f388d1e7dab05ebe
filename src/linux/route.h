// Which way requests go: a batch to one application (a read) straight to
// that application's own socket (AT-SPI's GetApplicationBusAddress) where it
// has one that may be spoken to, else, and every other batch, over the bus.
// Backend thread only.
#ifndef SELECTION_LINUX_ROUTE_H_
#define SELECTION_LINUX_ROUTE_H_

#include <string>
#include <vector>

#include "linux/connections.h"

namespace selection {
namespace linux_backend {

// Exchanges `batch` (each call and deadline set, no peer) over the
// requests' connections to the bus at `bus`. An application's own address
// is asked beside its first batch, with the process that must serve it
// (the bus daemon's GetConnectionUnixProcessID); what that address could
// not take goes over the bus in the same call, and the address is not
// tried again for a while (1 s, twice as long after each further failure,
// up to 30 s).
void Route(const std::string& bus, std::vector<Exchange>& batch);

// Forgets what is known of `application`'s own address (it left the bus),
// or of every application's.
void ForgetRoute(const std::string& application);
void ForgetRoutes();

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_ROUTE_H_
