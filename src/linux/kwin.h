// The front application as KWin tells it: a script loaded into KWin over
// its scripting interface on the session bus (org.kde.KWin /Scripting) that
// calls this process back with the pid of the active window, at once and at
// each activation. Only a KWin that is this session's Wayland compositor is
// believed. Backend thread only, but for the calls back, which GDBus's own
// thread takes as they come.
#ifndef SELECTION_LINUX_KWIN_H_
#define SELECTION_LINUX_KWIN_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace selection {
namespace linux_backend {
namespace kwin {

using Deadline = std::chrono::steady_clock::time_point;

// The pid of KWin's active window, 0 when it says none is; absent when KWin
// is not the compositor (no org.kde.KWin on the session bus, or not the
// process of the Wayland compositor), or it did not tell by `deadline` (or
// within 1 s). Kept from its calls back once its script runs.
std::optional<int32_t> ActivePid(Deadline deadline);

// The same as last told, asking nothing; absent when nothing is known.
std::optional<int32_t> KnownActivePid();

// Until StopWatching, calls `changed` on the backend thread whenever KWin
// tells of another active window.
void Watch(std::function<void()> changed);
void StopWatching();

}  // namespace kwin
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_KWIN_H_
