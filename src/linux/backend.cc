// The Linux backend: the same nine answers as the macOS backend, read through
// the Linux accessibility API (AT-SPI2, spoken over D-Bus with GIO) and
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
// - On Wayland, the compositor decides where it tells (sway's IPC, wlroots'
//   foreign-toplevel list), ahead of an X display (Xwayland's knows only X
//   clients); the primary selection comes over data-control (compositor.h).
// - Input Monitoring has no counterpart under X11: always "authorized".
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "backend.h"
#include "linux/around.h"
#include "linux/bus.h"
#include "linux/compositor.h"
#include "linux/edit.h"
#include "linux/front.h"
#include "linux/paste.h"
#include "linux/process.h"
#include "linux/requests.h"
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
// else (Wayland) as AT-SPI's events tell. A Wayland compositor that tells
// comes first.
// `onX`, when given, tells whether the X server named it (so that its
// application's screen coordinates are the desktop's).
// `byCompositor`, when given, whether a Wayland compositor told.
Front FindFrontAnywhere(bool* onX = nullptr, bool* byCompositor = nullptr) {
  StartConnecting();
  if (byCompositor != nullptr) *byCompositor = false;
  if (std::optional<int32_t> told = compositor::FrontPid(CallDeadline())) {
    if (onX != nullptr) *onX = false;
    if (byCompositor != nullptr) *byCompositor = true;
    if (*told == 0) return Front();
    Front front = Ready() ? FrontOfProcess(*told) : Front();
    front.pid = *told;
    return front;
  }
  const int32_t active = x11::ActiveWindowPid(CallDeadline());
  if (onX != nullptr) *onX = active != 0;
  if (active != 0) {
    Front front = Ready() ? FrontOfProcess(active) : Front();
    front.pid = active;
    return front;
  }
  return Ready() ? FindFront([] { return x11::FocusedWindowPid(CallDeadline()); }) : Front();
}

Selection SelectionOf(const Front& front, std::string text, bool editable) {
  Selection selection;
  selection.text = std::move(text);
  selection.editable = editable;
  ApplicationInfo application;
  application.pid = front.pid;
  application.name = NameOfFront(front);
  selection.application = std::move(application);
  return selection;
}

// The selection of an application that AT-SPI does not see: the primary
// selection, as a Wayland compositor's data-control gives it (when it was
// made while that application was in front), else X's PRIMARY (when that
// application owns it).
Selection PrimarySelection(const Front& front) {
  std::optional<std::string> text;
  if (compositor::ReadsPrimary(CallDeadline())) text = compositor::PrimarySelectionOf(front.pid, CallDeadline());
  if (!text) text = x11::PrimarySelectionOf(front.pid, CallDeadline());
  if (!text) throw NoValidSelection(front.pid);
  return SelectionOf(front, std::move(*text), false);
}

// What a read found besides the selection: the element it read and what it
// gave, for what is asked around the selection.
struct ReadElement {
  Node element;
  std::optional<SelectedText> selected;
};

// The selection of `front`: through AT-SPI where it is on the bus, else X's
// PRIMARY selection. With `extents`, where the selection is, as the
// application says (nothing from PRIMARY); with `read`, what was read.
Selection ReadFront(const Front& front, std::optional<Extents>* extents, ReadElement* read = nullptr,
                    const std::function<void(const Node&, const SelectedText&)>& then = {}) {
  if (front.pid == 0) throw RuntimeException("no front process");
  if (!ToolkitAccessibilityEnabled()) throw RuntimeException("permission not enabled");
  if (front.application.empty()) return PrimarySelection(front);
  // The element events told may be gone by now: then it is asked for once.
  std::optional<SelectedText> selected;
  Node element;
  for (int attempt = 0; attempt < 2 && !selected; ++attempt) {
    element = FocusedElement(front);
    if (element.empty()) break;
    const auto around = [&then, &element](const SelectedText& found) { then(element, found); };
    selected = ReadSelectedText(element, extents != nullptr, then ? std::function<void(const SelectedText&)>(around) : nullptr);
    if (!selected) ForgetFocus(front);
  }
  if (!selected) throw NoValidSelection(front.pid);
  if (extents != nullptr) *extents = selected->extents;
  if (read != nullptr) *read = ReadElement{element, selected};
  return SelectionOf(front, std::move(selected->text), selected->editable);
}

// A rectangle of no height (toolkits answer all zeros for "unknown"), of a
// negative width, or that does not fit in X's 16-bit coordinates says nothing.
std::optional<Bounds> BoundsOf(const Extents& extents) {
  constexpr int64_t kLeast = -32768;
  constexpr int64_t kMost = 32767;
  const int64_t left = extents.x;
  const int64_t top = extents.y;
  const int64_t right = left + extents.width;
  const int64_t bottom = top + extents.height;
  if (extents.width < 0 || extents.height <= 0) return std::nullopt;
  if (left < kLeast || top < kLeast || right > kMost || bottom > kMost) return std::nullopt;
  Bounds bounds;
  bounds.x = extents.x;
  bounds.y = extents.y;
  bounds.width = extents.width;
  bounds.height = extents.height;
  return bounds;
}

// A read that ends this close to its deadline ran out of its time.
constexpr std::chrono::milliseconds kTimedOutWithin{5};

// Why the read of `front` found no selection, where more can be said than
// that: it ran out of its time, or the application (or its PRIMARY owner) is
// left alone after it did not answer, now or before.
[[noreturn]] void ThrowUnread(const Front& front, int32_t timeout_ms) {
  if (CurrentBudget().Left() <= kTimedOutWithin) throw ReadTimedOut(front.pid, timeout_ms);
  const std::optional<Clock::time_point> until =
      front.application.empty() ? x11::OwnerLeftAloneUntil(front.pid) : LeftAloneUntil(front.application);
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    throw LeftAlone(front.pid, left.count());
  }
  throw NoValidSelection(front.pid);
}

// ---- The paste fallback, under X11 (paste.h)

// Pastes `text` over the selection `edit` found in the focused element of
// `front`; verified where the element (or the embedded object the selection
// was) shows the text while it is served, or right after the clipboard was
// put back.
Written PasteInto(const Front& front, Edit edit, const std::string& text, bool byCompositor) {
  const int32_t pid = front.pid;
  const auto notPasted = [pid](const char* why) {
    return WriteFailure(kNotPasted, pid, std::string("the paste was not tried; not pasted: ") + why);
  };
  // Keys sent through Xwayland reach X clients only: no paste on Wayland.
  if (byCompositor) throw notPasted("no-x11");
  // Still the same application in front, and the keyboard focus in it
  // (where the X server tells whose the focused window is).
  const auto inFront = [pid] {
    if (x11::ActiveWindowPid(CallDeadline()) != pid) return false;
    const int32_t focused = x11::FocusedWindowPid(CallDeadline());
    return focused == 0 || focused == pid;
  };
  FollowIntoObject(&edit);
  const auto shows = [&edit, &text] { return ShowsReplaced(edit, text); };
  const x11::Pasted pasted = x11::PasteText(text, inFront, shows, CallDeadline());
  switch (pasted.outcome) {
    case x11::Pasted::Outcome::kNotPasted:
      throw notPasted(pasted.why);
    case x11::Pasted::Outcome::kFrontChanged:
      throw WriteFailure(kFrontChanged, pid, "another application came to the front; nothing was pasted");
    case x11::Pasted::Outcome::kPasted:
      break;
  }
  Written written;
  written.application.pid = pid;
  written.application.name = NameOfFront(front);
  written.method = "paste";
  written.verified = pasted.shown || ShowsReplaced(edit, text);
  if (!written.verified && FindFrontAnywhere().pid != pid) {
    throw WriteFailure(kFrontChanged, pid, "another application came to the front while pasting; the clipboard was put back");
  }
  return written;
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

Selection GetSelection() { return ReadFront(FindFrontAnywhere(), nullptr); }

// The read within its own deadline, counted from when it was queued as every
// call's is. Bounds only where the X server named the front window: without
// one (Wayland) an application's "screen" coordinates are its window's own.
Reading Read(const ReadOptions& options) {
  Budget budget(CallQueued() + std::chrono::milliseconds(options.timeout_ms), kCallRequests);
  ScopedBudget scope(budget);
  bool onX = false;
  const Front front = FindFrontAnywhere(&onX);
  Reading reading;
  reading.source = front.pid != 0 && front.application.empty() ? "primary" : "accessibility";
  std::optional<Extents> extents;
  ReadElement read;
  // What is around the selection is read as part of its read (so that the
  // next read asks it ahead, with the rest), else (nothing read through
  // AT-SPI) after it.
  const bool around = options.context || options.caret || options.window;
  bool aroundRead = false;
  const auto readAround = [&](const Node& element, const SelectedText& selected) {
    ReadAround(element, selected, front.window, options, onX, &reading);
    aroundRead = true;
  };
  try {
    reading.selection = ReadFront(front, options.bounds && onX ? &extents : nullptr, &read,
                                  around ? std::function<void(const Node&, const SelectedText&)>(readAround) : nullptr);
  } catch (const NoValidSelectionException&) {
    ThrowUnread(front, options.timeout_ms);
  }
  if (extents) reading.bounds = BoundsOf(*extents);
  if (around && !aroundRead) {
    ReadAround(read.element, read.selected.value_or(SelectedText()), front.window, options, onX, &reading);
  }
  return reading;
}

std::string HasTextSelected() { return "0"; }

// Under X only: on Wayland no client may know where the pointer is.
std::optional<Pointer> GetPointer() {
  const std::optional<std::pair<int32_t, int32_t>> position = x11::PointerPosition(CallDeadline());
  if (!position) return std::nullopt;
  return Pointer{static_cast<double>(position->first), static_cast<double>(position->second)};
}

// ---- The write: AT-SPI's EditableText, read back to verify (edit.h), or
// with `paste` where it cannot write, the paste under X11 (paste.h)

Written Write(const WriteOptions& options) {
  Budget budget(CallQueued() + std::chrono::milliseconds(options.timeout_ms), kCallRequests);
  ScopedBudget scope(budget);
  bool byCompositor = false;
  const Front front = FindFrontAnywhere(nullptr, &byCompositor);
  if (front.pid == 0) throw RuntimeException("no front process");
  if (!ToolkitAccessibilityEnabled()) throw RuntimeException("permission not enabled");
  const int32_t pid = front.pid;
  const auto timed_out = [pid] {
    return WriteFailure(kWriteTimedOut, pid, "the application did not answer in time; allow a longer timeout");
  };
  if (front.application.empty()) {
    throw WriteFailure(kPrimaryOnly, pid,
                       "the application is not on the accessibility bus and has only X's PRIMARY selection, "
                       "which cannot be written");
  }
  const Node element = FocusedElement(front);
  if (element.empty()) {
    if (CurrentBudget().Left().count() <= 0) throw timed_out();
    throw WriteFailure(kNothingFocused, pid, "no element has the keyboard focus; focus a text field first");
  }
  if (FindFrontAnywhere().pid != pid) {
    throw WriteFailure(kFrontChanged, pid, "another application came to the front; nothing was written");
  }
  const Edit edit = ReplaceSelectedText(element, options.text);
  // Where EditableText cannot write (the element has none, or it answered
  // true and changed nothing), the paste, when allowed.
  const bool cannotWrite = edit.outcome == Edit::Outcome::kNoEditableText ||
                           (edit.outcome == Edit::Outcome::kWritten && !edit.verified && edit.unchanged);
  if (cannotWrite && options.paste) return PasteInto(front, edit, options.text, byCompositor);
  switch (edit.outcome) {
    case Edit::Outcome::kPassword:
      throw WriteFailure(kPasswordField, pid, "the focused element is a password field, which is never written");
    case Edit::Outcome::kNotEditable:
      throw WriteFailure(kNotEditable, pid, "the focused element says it is not editable, or has no text");
    case Edit::Outcome::kNoEditableText:
      throw WriteFailure(kNotEditable, pid, "the focused element has no EditableText; allow the paste (paste: true)");
    case Edit::Outcome::kRefused:
      throw WriteFailure(kNotEditable, pid, "the application refused the text");
    case Edit::Outcome::kUnanswered:
      throw timed_out();
    case Edit::Outcome::kWritten:
      break;
  }
  Written written;
  written.application.pid = pid;
  written.application.name = NameOfFront(front);
  written.method = "accessibility";
  written.verified = edit.verified;
  return written;
}

}  // namespace impl
}  // namespace selection
