// libwayland-client, loaded when first asked for (wayland_library.cc).
#ifndef SELECTION_LINUX_WAYLAND_LIBRARY_H_
#define SELECTION_LINUX_WAYLAND_LIBRARY_H_

namespace selection {
namespace linux_backend {
namespace wayland {

// Whether libwayland-client.so.0 is there with every function the backend
// calls; loads it on first call. No wl_* function is called before it said true.
bool LibraryLoaded();

}  // namespace wayland
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_WAYLAND_LIBRARY_H_
