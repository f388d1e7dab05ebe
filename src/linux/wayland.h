// What a Wayland compositor tells a client that is no window of its own:
// the primary selection over data-control (ext_data_control_v1, else
// zwlr_data_control_manager_v1), read without taking the focus, and the
// activated window of wlroots' foreign-toplevel list, matched to a process
// by its app id. Only where WAYLAND_DISPLAY is set and libwayland-client is
// there (loaded when first needed); every function gives up at its deadline,
// whatever the compositor or a selection's owner does. Backend thread only.
#ifndef SELECTION_LINUX_WAYLAND_H_
#define SELECTION_LINUX_WAYLAND_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace selection {
namespace linux_backend {
namespace wayland {

using Deadline = std::chrono::steady_clock::time_point;

// The process of the activated window in the foreign-toplevel list: the one
// process of the compositor's user whose executable's file name (else
// command name) is its app id; 0 when no window is activated, or none or
// several processes match; absent when the compositor offers no such list.
std::optional<int32_t> ActiveToplevelPid(Deadline deadline);

// The process at the other end of the connection to the compositor (the
// process that listens at its socket); absent when there is no connection.
std::optional<int32_t> CompositorPid(Deadline deadline);

// Whether the compositor offers data-control, so that the primary selection
// can be read.
bool OffersDataControl(Deadline deadline);

// The text of the primary selection, when it was made while process `pid`
// was in front (`frontThen` tells who was, as the selection came); absent
// when not, when there is none or no text, or when it cannot be read by
// `deadline`. Its owner is given 1 s; a selection whose owner did not send
// it in that time is never asked again (a new selection is). At most
// kLongestText bytes are read: a longer one is absent.
std::optional<std::string> PrimarySelectionOf(int32_t pid, Deadline deadline);
constexpr size_t kLongestText = 8u << 20;  // as much as X's PRIMARY

// Who is in front as a selection comes, asking nothing, absent when not
// known (then the activated window of the foreign-toplevel list tells): set
// once, by the backend.
void SetFrontNow(std::function<std::optional<int32_t>()> frontNow);

// Until StopWatching, calls `changed` on the backend thread whenever the
// compositor tells of a new primary selection or another activated window,
// on the connection the functions above opened.
void Watch(std::function<void()> changed);
void StopWatching();

}  // namespace wayland
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_WAYLAND_H_
