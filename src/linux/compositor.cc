// The compositor's answers in their order of trust: sway's own (its tree's
// focused window names its pid), KWin's (its script names the active
// window's pid), then the foreign-toplevel list's (an app id, matched to a
// process).
#include "linux/compositor.h"

#include <cstdlib>

#include "linux/kwin.h"
#include "linux/sway.h"
#include "linux/wayland.h"

namespace selection {
namespace linux_backend {
namespace compositor {

namespace {

bool OnWayland() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

// Opens what is to be listened to: the data-control connection, so that
// every selection made from now on is heard with who was in front then.
void Prepare(Deadline deadline) {
  static bool told = false;
  if (!told) {
    told = true;
    wayland::SetFrontNow([] {
      std::optional<int32_t> pid = sway::KnownFocusedPid();
      return pid ? pid : kwin::KnownActivePid();
    });
  }
  wayland::OffersDataControl(deadline);
}

}  // namespace

std::optional<int32_t> FrontPid(Deadline deadline) {
  if (!OnWayland()) return std::nullopt;
  std::optional<int32_t> pid = sway::FocusedPid(deadline);
  Prepare(deadline);
  if (!pid) pid = kwin::ActivePid(deadline);
  if (!pid) pid = wayland::ActiveToplevelPid(deadline);
  return pid;
}

bool ReadsPrimary(Deadline deadline) { return OnWayland() && wayland::OffersDataControl(deadline); }

std::optional<std::string> PrimarySelectionOf(int32_t pid, Deadline deadline) {
  return wayland::PrimarySelectionOf(pid, deadline);
}

void Watch(std::function<void()> changed) {
  sway::Watch(changed);
  kwin::Watch(changed);
  wayland::Watch(std::move(changed));
  if (!OnWayland()) return;
  // Listened to from now, not from the next call.
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  const bool sway = sway::FocusedPid(deadline).has_value();
  Prepare(deadline);
  if (!sway) kwin::ActivePid(deadline);
}

void StopWatching() {
  sway::StopWatching();
  kwin::StopWatching();
  wayland::StopWatching();
}

}  // namespace compositor
}  // namespace linux_backend
}  // namespace selection
