// The front application as sway tells it over its IPC socket (SWAYSOCK):
// the pid of the focused window of its tree, kept from its events. Every
// function gives up at its deadline, whatever sway does. Backend thread only.
#ifndef SELECTION_LINUX_SWAY_H_
#define SELECTION_LINUX_SWAY_H_

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace selection {
namespace linux_backend {
namespace sway {

using Deadline = std::chrono::steady_clock::time_point;

// The pid of the window sway says is focused, 0 when sway says none is (its
// focus on a workspace); absent when there is no sway to ask, or it did not
// answer by `deadline` (or within 1 s). Kept from sway's events once asked.
std::optional<int32_t> FocusedPid(Deadline deadline);

// The same as last told, asking nothing; absent when nothing is known.
std::optional<int32_t> KnownFocusedPid();

// The pid of the focused node of a tree of sway's (GET_TREE's answer), 0 for
// none; absent when it is not such a tree. Exposed for the native tests.
std::optional<int32_t> FocusedPidOfTree(const std::string& json);

// Until StopWatching, calls `changed` on the backend thread whenever sway
// tells of a window or workspace event (focus, a window new or closed, ...)
// on the connection FocusedPid opened, and when that connection closes.
void Watch(std::function<void()> changed);
void StopWatching();

}  // namespace sway
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_SWAY_H_
