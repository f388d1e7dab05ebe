// The front application and the PRIMARY selection as the X server tells
// them, for applications that AT-SPI does not see. Every function gives up at
// its deadline, whatever the X server does, and waits for the server 1 s at
// most; without a display (or built without xcb) they answer "nothing".
// What the server told is kept until its events say it changed, so that a
// call asks only what changed. Backend thread only.
#ifndef SELECTION_LINUX_X11_H_
#define SELECTION_LINUX_X11_H_

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace selection {
namespace linux_backend {
namespace x11 {

using Deadline = std::chrono::steady_clock::time_point;

#ifdef SELECTION_X11

// The process of the window the window manager calls active
// (_NET_ACTIVE_WINDOW): the X Resource extension's client pid, else the
// window's _NET_WM_PID; 0 when there is none.
int32_t ActiveWindowPid(Deadline deadline);

// The process of the window that has the keyboard focus (the X server's
// input focus, or the top-level window under the pointer where the focus
// follows it), by the X Resource extension; 0 when there is none or it
// cannot be told. Without a window manager this is where to look first.
int32_t FocusedWindowPid(Deadline deadline);

// The text of the PRIMARY selection, when its owner is a client of process
// `pid` (by the X Resource extension); absent when it is not, when there is
// none, or when it cannot be read by `deadline`. The owner is given 1 s to
// answer; a process whose owner did not answer is then left alone (absent
// at once) for 1 s, twice as long after each further time, up to 30 s.
std::optional<std::string> PrimarySelectionOf(int32_t pid, Deadline deadline);
// Until when the PRIMARY owner of process `pid` is left alone; absent when it is not.
std::optional<Deadline> OwnerLeftAloneUntil(int32_t pid);

// Where the pointer is on the root window (QueryPointer); absent without a
// display, or when the server does not answer by `deadline`.
std::optional<std::pair<int32_t, int32_t>> PointerPosition(Deadline deadline);

// Until StopWatching, calls `changed` from `context` (the backend thread's)
// whenever the connection the functions above use is open and the X server
// tells that PRIMARY changed owner (XFixes, when libxcb-xfixes is there) or
// that the window manager named another active window. A connection opened
// later is watched from when it opens; waiting on it never blocks.
void Watch(GMainContext* context, std::function<void()> changed);
void StopWatching();

#else

inline int32_t ActiveWindowPid(Deadline) { return 0; }
inline int32_t FocusedWindowPid(Deadline) { return 0; }
inline std::optional<std::string> PrimarySelectionOf(int32_t, Deadline) { return std::nullopt; }
inline std::optional<Deadline> OwnerLeftAloneUntil(int32_t) { return std::nullopt; }
inline std::optional<std::pair<int32_t, int32_t>> PointerPosition(Deadline) { return std::nullopt; }
inline void Watch(GMainContext*, std::function<void()>) {}
inline void StopWatching() {}

#endif

}  // namespace x11
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_X11_H_
