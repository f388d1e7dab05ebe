// What libwayland-client's headers before 1.20 (Debian 11's, which the arm64
// prebuild is built against) lack of what wayland-scanner's newer code
// calls: the functions are the module's own (wayland_library.cc), so they
// are there whichever library is loaded.
#ifndef SELECTION_LINUX_WAYLAND_COMPAT_H_
#define SELECTION_LINUX_WAYLAND_COMPAT_H_

#include <wayland-client.h>
#include <wayland-version.h>

#if WAYLAND_VERSION_MAJOR == 1 && WAYLAND_VERSION_MINOR < 20
#define WL_MARSHAL_FLAG_DESTROY (1 << 0)
extern "C" {
struct wl_proxy* wl_proxy_marshal_flags(struct wl_proxy* proxy, uint32_t opcode, const struct wl_interface* interface,
                                        uint32_t version, uint32_t flags, ...);
struct wl_proxy* wl_proxy_marshal_array_flags(struct wl_proxy* proxy, uint32_t opcode,
                                              const struct wl_interface* interface, uint32_t version, uint32_t flags,
                                              union wl_argument* args);
}
#endif

#endif  // SELECTION_LINUX_WAYLAND_COMPAT_H_
