// The front application and the PRIMARY selection as the X server tells
// them, for applications that AT-SPI does not see. Every function gives up at
// its deadline, whatever the X server does; without a display (or built
// without xcb) they answer "nothing". Backend thread only.
#ifndef SELECTION_LINUX_X11_H_
#define SELECTION_LINUX_X11_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace selection {
namespace linux_backend {
namespace x11 {

using Deadline = std::chrono::steady_clock::time_point;

#ifdef SELECTION_X11

// The process of the window the window manager calls active
// (_NET_ACTIVE_WINDOW): the X Resource extension's client pid, else the
// window's _NET_WM_PID; 0 when there is none.
int32_t ActiveWindowPid(Deadline deadline);

// The text of the PRIMARY selection, when its owner is a client of process
// `pid` (by the X Resource extension); absent when it is not, when there is
// none, or when it cannot be read by `deadline`.
std::optional<std::string> PrimarySelectionOf(int32_t pid, Deadline deadline);

#else

inline int32_t ActiveWindowPid(Deadline) { return 0; }
inline std::optional<std::string> PrimarySelectionOf(int32_t, Deadline) { return std::nullopt; }

#endif

}  // namespace x11
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_X11_H_
