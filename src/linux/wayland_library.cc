// libwayland-client, loaded at run time (dlopen) only where WAYLAND_DISPLAY
// is set, so that the module loads on a desktop without it: the functions the
// backend and wayland-scanner's code call are defined here, hidden, each
// calling the library's own; the protocols' interface tables (libwayland's
// core ones among them) are the module's own copies, made by wayland-scanner.
#include "linux/wayland_library.h"

#include <cstdarg>
#include <cstring>

#include "linux/library.h"

// Everything defined here is the module's own, never exported. The client
// headers declare each interface table extern first, so that in C++ too the
// tables (const) are the ones the other files name; the tables' own
// visibility attribute then comes after a declaration, which GCC warns of.
#pragma GCC visibility push(hidden)
#pragma GCC diagnostic ignored "-Wattributes"
#include <wayland-client.h>

#include "linux/wayland_compat.h"
#include "ext-data-control-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"
extern "C" {
#include "wayland-core-code.h"
#include "ext-data-control-v1-code.h"
#include "wlr-data-control-unstable-v1-code.h"
#include "wlr-foreign-toplevel-management-unstable-v1-code.h"
}
#pragma GCC visibility pop

namespace selection {
namespace linux_backend {
namespace wayland {

namespace {

struct Library {
  decltype(&wl_display_connect) connect = nullptr;
  decltype(&wl_display_disconnect) disconnect = nullptr;
  decltype(&wl_display_get_fd) getFd = nullptr;
  decltype(&wl_display_dispatch_pending) dispatchPending = nullptr;
  decltype(&wl_display_flush) flush = nullptr;
  decltype(&wl_display_prepare_read) prepareRead = nullptr;
  decltype(&wl_display_read_events) readEvents = nullptr;
  decltype(&wl_display_cancel_read) cancelRead = nullptr;
  decltype(&wl_display_get_error) getError = nullptr;
  decltype(&wl_proxy_marshal_array_flags) marshalArrayFlags = nullptr;  // 1.20 and later
  decltype(&wl_proxy_marshal_array_constructor_versioned) marshalConstructor = nullptr;
  decltype(&wl_proxy_add_listener) addListener = nullptr;
  decltype(&wl_proxy_destroy) destroy = nullptr;
  decltype(&wl_proxy_get_version) getVersion = nullptr;
  decltype(&wl_proxy_set_user_data) setUserData = nullptr;
  decltype(&wl_proxy_get_user_data) getUserData = nullptr;
};

const Library* Load() {
  return linux_backend::Load<Library>("libwayland-client.so.0", [](void* handle, Library* found) {
    const bool all = Find(handle, "wl_display_connect", &found->connect) &&
                     Find(handle, "wl_display_disconnect", &found->disconnect) &&
                     Find(handle, "wl_display_get_fd", &found->getFd) &&
                     Find(handle, "wl_display_dispatch_pending", &found->dispatchPending) &&
                     Find(handle, "wl_display_flush", &found->flush) &&
                     Find(handle, "wl_display_prepare_read", &found->prepareRead) &&
                     Find(handle, "wl_display_read_events", &found->readEvents) &&
                     Find(handle, "wl_display_cancel_read", &found->cancelRead) &&
                     Find(handle, "wl_display_get_error", &found->getError) &&
                     Find(handle, "wl_proxy_marshal_array_constructor_versioned", &found->marshalConstructor) &&
                     Find(handle, "wl_proxy_add_listener", &found->addListener) &&
                     Find(handle, "wl_proxy_destroy", &found->destroy) &&
                     Find(handle, "wl_proxy_get_version", &found->getVersion) &&
                     Find(handle, "wl_proxy_set_user_data", &found->setUserData) &&
                     Find(handle, "wl_proxy_get_user_data", &found->getUserData);
    Find(handle, "wl_proxy_marshal_array_flags", &found->marshalArrayFlags);
    return all;
  });
}

const Library* TheLibrary() {
  static const Library* const library = Load();
  return library;
}

const Library& L() { return *TheLibrary(); }

}  // namespace

bool LibraryLoaded() { return TheLibrary() != nullptr; }

}  // namespace wayland
}  // namespace linux_backend
}  // namespace selection

using selection::linux_backend::wayland::L;

// libwayland's bound on a message's arguments.
constexpr int kMostArguments = 20;

// Only ever called once LibraryLoaded() said true.
#pragma GCC visibility push(hidden)
extern "C" {

struct wl_display* wl_display_connect(const char* name) { return L().connect(name); }
void wl_display_disconnect(struct wl_display* display) { L().disconnect(display); }
int wl_display_get_fd(struct wl_display* display) { return L().getFd(display); }
int wl_display_dispatch_pending(struct wl_display* display) { return L().dispatchPending(display); }
int wl_display_flush(struct wl_display* display) { return L().flush(display); }
int wl_display_prepare_read(struct wl_display* display) { return L().prepareRead(display); }
int wl_display_read_events(struct wl_display* display) { return L().readEvents(display); }
void wl_display_cancel_read(struct wl_display* display) { L().cancelRead(display); }
int wl_display_get_error(struct wl_display* display) { return L().getError(display); }
int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
  return L().addListener(proxy, implementation, data);
}
void wl_proxy_destroy(struct wl_proxy* proxy) { L().destroy(proxy); }
uint32_t wl_proxy_get_version(struct wl_proxy* proxy) { return L().getVersion(proxy); }
void wl_proxy_set_user_data(struct wl_proxy* proxy, void* data) { L().setUserData(proxy, data); }
void* wl_proxy_get_user_data(struct wl_proxy* proxy) { return L().getUserData(proxy); }
struct wl_proxy* wl_proxy_marshal_array_flags(struct wl_proxy* proxy, uint32_t opcode,
                                              const struct wl_interface* interface, uint32_t version,
                                              uint32_t flags, union wl_argument* args) {
  if (L().marshalArrayFlags != nullptr) return L().marshalArrayFlags(proxy, opcode, interface, version, flags, args);
  // Before 1.20, as 1.20 does it.
  struct wl_proxy* made = L().marshalConstructor(proxy, opcode, args, interface, version);
  if ((flags & WL_MARSHAL_FLAG_DESTROY) != 0) L().destroy(proxy);
  return made;
}

}  // extern "C"

namespace {

// A request's arguments, read from `list` as its signature says (libwayland
// reads them so too).
void Arguments(struct wl_proxy* proxy, uint32_t opcode, va_list list, union wl_argument* args) {
  std::memset(args, 0, sizeof(union wl_argument) * kMostArguments);
  // The request's interface is the proxy's: its address is the proxy's first field.
  const struct wl_interface* own = *reinterpret_cast<const struct wl_interface* const*>(proxy);
  const char* signature = own->methods[opcode].signature;
  int count = 0;
  for (const char* c = signature; *c != '\0' && count < kMostArguments; ++c) {
    switch (*c) {
      case 'i': args[count++].i = va_arg(list, int32_t); break;
      case 'u': args[count++].u = va_arg(list, uint32_t); break;
      case 'f': args[count++].f = va_arg(list, wl_fixed_t); break;
      case 's': args[count++].s = va_arg(list, const char*); break;
      case 'o': args[count++].o = va_arg(list, struct wl_object*); break;
      case 'n': args[count++].o = va_arg(list, struct wl_object*); break;
      case 'a': args[count++].a = va_arg(list, struct wl_array*); break;
      case 'h': args[count++].h = va_arg(list, int32_t); break;
      default: break;  // '?' (may be null) and the version digits
    }
  }
}

}  // namespace

extern "C" {

// The variadic forms: wayland-scanner's code calls the first, libwayland's
// own headers before 1.20 the others.
struct wl_proxy* wl_proxy_marshal_flags(struct wl_proxy* proxy, uint32_t opcode, const struct wl_interface* interface,
                                        uint32_t version, uint32_t flags, ...) {
  union wl_argument args[kMostArguments];
  va_list list;
  va_start(list, flags);
  Arguments(proxy, opcode, list, args);
  va_end(list);
  return wl_proxy_marshal_array_flags(proxy, opcode, interface, version, flags, args);
}

void wl_proxy_marshal(struct wl_proxy* proxy, uint32_t opcode, ...) {
  union wl_argument args[kMostArguments];
  va_list list;
  va_start(list, opcode);
  Arguments(proxy, opcode, list, args);
  va_end(list);
  wl_proxy_marshal_array_flags(proxy, opcode, nullptr, L().getVersion(proxy), 0, args);
}

struct wl_proxy* wl_proxy_marshal_constructor(struct wl_proxy* proxy, uint32_t opcode,
                                              const struct wl_interface* interface, ...) {
  union wl_argument args[kMostArguments];
  va_list list;
  va_start(list, interface);
  Arguments(proxy, opcode, list, args);
  va_end(list);
  return wl_proxy_marshal_array_flags(proxy, opcode, interface, L().getVersion(proxy), 0, args);
}

struct wl_proxy* wl_proxy_marshal_constructor_versioned(struct wl_proxy* proxy, uint32_t opcode,
                                                        const struct wl_interface* interface, uint32_t version, ...) {
  union wl_argument args[kMostArguments];
  va_list list;
  va_start(list, version);
  Arguments(proxy, opcode, list, args);
  va_end(list);
  return wl_proxy_marshal_array_flags(proxy, opcode, interface, version, 0, args);
}

}  // extern "C"
#pragma GCC visibility pop
