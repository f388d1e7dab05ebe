// The Linux backend: the same nine answers as the macOS backend, read through
// the Linux accessibility API (AT-SPI2, spoken over D-Bus with GDBus) and
// /proc, on the backend's own thread (thread.h), where every call runs, one
// at a time.
//
// - Without an X server (Wayland), the front application is the one whose
//   window is active, as AT-SPI's events tell (front.h); the selection is
//   read from its focused element through its Text interface (text.h).
// - Accessibility counts as permitted when toolkit accessibility is on
//   (org.a11y.Status.IsEnabled on the session bus) and the accessibility
//   registry answers over the connection the reads use (bus.h).
// - Where there is an X server, the process of its active window is the
//   front application; where AT-SPI does not see that process, its PRIMARY
//   selection is its selection (x11.h).
// - Input Monitoring has no counterpart under X11: always "authorized".
#include <utility>

#include "backend.h"
#include "linux/bus.h"
#include "linux/front.h"
#include "linux/process.h"
#include "linux/text.h"
#include "linux/thread.h"
#include "linux/x11.h"

namespace selection {
namespace impl {

using namespace linux_backend;

namespace {

const std::string kAuthorized = "authorized";

// Connects to the accessibility bus when need be, and follows the front
// application from then on; false when there is no bus to read.
bool Ready() {
  TrackFront();
  return ConnectAccessibilityBus();
}

bool AccessibilityPermitted() { return ToolkitAccessibilityEnabled() && Ready() && RegistryAnswers(); }

x11::Deadline CallDeadline() { return Clock::now() + CurrentBudget().Left(); }

// The front application: the process of the X server's active window where
// there is one, read through AT-SPI where that process is on the bus (an
// application that AT-SPI does not see: no application then, only a pid);
// else (Wayland) as AT-SPI's events tell.
Front FindFrontAnywhere() {
  const int32_t active = x11::ActiveWindowPid(CallDeadline());
  if (active != 0) {
    Front front = Ready() ? FrontOfProcess(active) : Front();
    front.pid = active;
    return front;
  }
  return Ready() ? FindFront() : Front();
}

Selection SelectionOf(int32_t pid, std::string text, bool editable) {
  Selection selection;
  selection.text = std::move(text);
  selection.editable = editable;
  ApplicationInfo application;
  application.pid = pid;
  application.name = ProcessName(pid);
  selection.application = std::move(application);
  return selection;
}

// The selection of an application that AT-SPI does not see: X's PRIMARY
// selection, when that application owns it.
Selection PrimarySelection(int32_t pid) {
  std::optional<std::string> text = x11::PrimarySelectionOf(pid, CallDeadline());
  if (!text) throw NoValidSelection(pid);
  return SelectionOf(pid, std::move(*text), false);
}

}  // namespace

void Initialize() {}

// The Linux desktop keeps no record that waits for a run loop.
void RefreshFrontApplication() {}

void Queue(std::function<void()> call) { linux_backend::Queue(std::move(call)); }

// ---- Front application

int32_t GetFrontProcessID() { return FindFrontAnywhere().pid; }

std::optional<std::string> GetProcessName(int32_t pid) { return ProcessName(pid); }

std::optional<std::string> GetBundleIdentifier(int32_t) { return std::nullopt; }

std::string GetFrontApplicationName() {
  return GetProcessName(GetFrontProcessID()).value_or(std::string());
}

std::string GetFrontApplicationPosition() {
  return ProcessRuns(GetFrontProcessID()) ? "1,1" : "0,0";
}

std::string GetFrontApplicationCursorType() { return "arrow"; }

// ---- Permissions: `prompt` turns toolkit accessibility on, as the
// desktop's own accessibility switch does; nothing is shown or opened.

bool CheckAccessibilityPermissions(bool prompt) {
  if (prompt && !ToolkitAccessibilityEnabled()) EnableToolkitAccessibility();
  return AccessibilityPermitted();
}

std::string CheckInputMonitoringPermissions() { return kAuthorized; }

std::string AskForInputMonitoringAccess() { return kAuthorized; }

// ---- The whole selection

Selection GetSelection() {
  Front front = FindFrontAnywhere();
  if (front.pid == 0) throw RuntimeException("no front process");
  if (!ToolkitAccessibilityEnabled()) throw RuntimeException("permission not enabled");
  if (front.application.empty()) return PrimarySelection(front.pid);
  // The element events told may be gone by now: then it is asked for once.
  std::optional<SelectedText> selected;
  for (int attempt = 0; attempt < 2 && !selected; ++attempt) {
    const Node element = FocusedElement(front);
    if (element.empty()) break;
    selected = ReadSelectedText(element);
    if (!selected) ForgetFocus(front);
  }
  if (!selected) throw NoValidSelection(front.pid);
  return SelectionOf(front.pid, std::move(selected->text), selected->editable);
}

// The richer read, as far as this backend goes yet: the selection as
// GetSelection reads it and where it came from; no bounds, no deadline of its
// own (each request keeps its bounds), and no copy: X's PRIMARY selection
// already is a copy without side effects.
Reading Read(const ReadOptions&) {
  Reading reading;
  const Front front = FindFrontAnywhere();
  reading.source = front.pid != 0 && front.application.empty() ? "primary" : "accessibility";
  reading.selection = GetSelection();
  return reading;
}

std::string HasTextSelected() { return "0"; }

}  // namespace impl
}  // namespace selection
