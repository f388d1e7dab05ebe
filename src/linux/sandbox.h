// Applications that reach the accessibility bus through a D-Bus proxy
// (xdg-dbus-proxy, as Flatpak connects its sandboxes): the bus daemon names
// the proxy's process as the owner of their connections, so the process on
// the other side of the proxy is found from the sockets the two share.
#ifndef SELECTION_LINUX_SANDBOX_H_
#define SELECTION_LINUX_SANDBOX_H_

#include <cstdint>

namespace selection {
namespace linux_backend {

// Whether process `pid` is a D-Bus proxy (its executable is xdg-dbus-proxy).
bool IsBusProxy(int32_t pid);

// The process, as this process's /proc numbers it, that is the client of the
// proxy `proxy`: `hint` when it is one of that proxy's clients, else its one
// client process, or where there are several the one a Flatpak instance
// records as its own; 0 when there is none, no one, or they cannot be seen.
int32_t ClientOfProxy(int32_t proxy, int32_t hint);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_SANDBOX_H_
