// The front application and the primary selection as a Wayland compositor
// tells them, for a session without X (or whose X display is Xwayland's and
// does not hold the front window): sway's IPC, else KWin's scripting
// interface, else wlroots' foreign-toplevel list, for the front; data-control for the primary selection. Only where
// WAYLAND_DISPLAY is set; absent answers leave it to X and AT-SPI. Backend
// thread only.
#ifndef SELECTION_LINUX_COMPOSITOR_H_
#define SELECTION_LINUX_COMPOSITOR_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace selection {
namespace linux_backend {
namespace compositor {

using Deadline = std::chrono::steady_clock::time_point;

#ifdef SELECTION_WAYLAND

// The pid of the window the compositor says is in front, 0 when it says none
// is; absent when no compositor tells (none, or one that offers neither).
std::optional<int32_t> FrontPid(Deadline deadline);

// Whether the primary selection is read from the compositor (data-control),
// in place of X's PRIMARY.
bool ReadsPrimary(Deadline deadline);

// The primary selection, when it was made while `pid` was in front (see
// wayland::PrimarySelectionOf).
std::optional<std::string> PrimarySelectionOf(int32_t pid, Deadline deadline);

// Until StopWatching, calls `changed` on the backend thread when the
// compositor tells of another window in front or a new primary selection.
void Watch(std::function<void()> changed);
void StopWatching();

#else

inline std::optional<int32_t> FrontPid(Deadline) { return std::nullopt; }
inline bool ReadsPrimary(Deadline) { return false; }
inline std::optional<std::string> PrimarySelectionOf(int32_t, Deadline) { return std::nullopt; }
inline void Watch(std::function<void()>) {}
inline void StopWatching() {}

#endif

}  // namespace compositor
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_COMPOSITOR_H_
