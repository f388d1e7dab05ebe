// The backend: front-application queries, permissions, focused-element
// discovery, the selected text and its editability, and the assembly of one
// selection. Portable C++; it reaches the desktop only through platform.h.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "mac/backend.h"
#include "utf8.h"

namespace selection {
namespace impl {

using platform::AXResult;
using platform::Kind;
using platform::kAXSuccess;

namespace {

const std::string kAuthorized = "authorized";
const std::string kDenied = "denied";
const std::string kNotDetermined = "not determined";

// Applications that expose their accessibility tree only when asked to. Never
// destroyed: a worker may still be reading it while the process exits.
const std::set<std::string>& appsManuallyEnableAx = *new std::set<std::string>{
    "com.google.Chrome",
    "org.mozilla.firefox",
    "notion.id",
    "com.microsoft.edgemac",
};

constexpr uint32_t kListenEventRequestType = 1;
constexpr int32_t kTouchDepth = 8;
constexpr long kTouchChildren = 8;

// Stands for a read that succeeded without a value where one is needed.
constexpr AXResult kNoValue = -25212;

const char* const kEditableRoles[] = {"AXTextArea", "AXTextField", "AXComboBox"};

// Keeps the value only when it is of the expected kind: a value of another
// kind counts as no value at all, so it is never used as what it is not.
ScopedValue OfKind(ScopedValue value, Kind kind) {
  if (value && platform::KindOf(value.get()) != kind) value.reset();
  return value;
}

std::string StatusOfAccess(int32_t access) {
  switch (access) {
    case 0:
      return kAuthorized;
    case 1:
      return kDenied;
    default:
      return kNotDetermined;
  }
}

// A string without a UTF-8 form (an unpaired surrogate in it), from its UTF-16
// units, each unpaired surrogate as U+FFFD; the empty string stays empty.
std::string FromUTF16(platform::Value string) {
  const size_t units = platform::UTF16Length(string);
  std::string text;
  if (units == 0) return text;
  std::u16string utf16(units, u'\0');
  platform::CopyUTF16(string, &utf16[0], units);
  AppendUTF8(utf16, &text);
  return text;
}

}  // namespace

void Initialize() {}

void RefreshFrontApplication() {
  if (platform::CurrentRunLoopIsMain() && !platform::CurrentRunLoopIsRunning()) {
    platform::RunCurrentRunLoopOnce();
  }
}

// ---- Front application

std::string ToString(platform::Value string) {
  const size_t length = platform::UTF8Length(string);
  if (length == 0) return FromUTF16(string);
  std::string text(length, '\0');
  platform::CopyUTF8(string, &text[0], length);
  return text;
}

int32_t GetFrontProcessID() {
  ScopedValue application(platform::CopyFrontmostApplication());
  return application ? platform::ProcessIdentifier(application.get()) : 0;
}

std::optional<std::string> GetProcessName(int32_t pid) {
  ScopedValue application(platform::CopyRunningApplication(pid));
  if (!application) return std::nullopt;
  ScopedValue name(platform::CopyExecutableFileName(application.get()));
  if (!name) return std::nullopt;
  return ToString(name.get());
}

std::optional<std::string> GetBundleIdentifier(int32_t pid) {
  ScopedValue application(platform::CopyRunningApplication(pid));
  if (!application) return std::nullopt;
  ScopedValue identifier(platform::CopyBundleIdentifier(application.get()));
  if (!identifier) return std::nullopt;
  return ToString(identifier.get());
}

std::string GetFrontApplicationName() {
  return GetProcessName(GetFrontProcessID()).value_or(std::string());
}

std::string GetFrontApplicationPosition() {
  ScopedValue application(platform::CopyRunningApplication(GetFrontProcessID()));
  return application ? "1,1" : "0,0";
}

std::string GetFrontApplicationCursorType() { return "arrow"; }

std::optional<Pointer> GetPointer() {
  Pointer pointer;
  if (!platform::PointerLocation(&pointer.x, &pointer.y)) return std::nullopt;
  return pointer;
}

// ---- Permissions

bool CheckAccessibilityPermissions(bool prompt) { return platform::IsProcessTrusted(prompt); }

std::string CheckInputMonitoringPermissions() {
  if (!platform::SystemVersionAtLeast(10, 15, 0)) return kAuthorized;
  return StatusOfAccess(platform::HIDCheckAccess(kListenEventRequestType));
}

std::string AskForInputMonitoringAccess() {
  if (!platform::SystemVersionAtLeast(10, 15, 0)) return kAuthorized;
  const std::string status = StatusOfAccess(platform::HIDCheckAccess(kListenEventRequestType));
  if (status == kNotDetermined) {
    return platform::HIDRequestAccess(kListenEventRequestType) ? kAuthorized : kDenied;
  }
  if (status == kDenied) {
    OpenPrefPane("Privacy_ListenEvent");
    return kDenied;
  }
  return kAuthorized;
}

void OpenPrefPane(const std::string& anchor) {
  // The anchor is ASCII and goes in unescaped, up to its first NUL byte.
  platform::OpenURL(std::string("x-apple.systempreferences") + ":" +
                    "com.apple.preference.security" + "?" + anchor.c_str());
}

// ---- Focused element discovery

// Compared as a platform string made from the text would be: up to a NUL.
bool ExposesAccessibilityWhenAsked(const std::string& identifier) {
  return appsManuallyEnableAx.count(identifier.c_str()) != 0;
}

void TouchDescendantElements(platform::Value element, int32_t depth) {
  if (element == nullptr || depth <= 0) return;
  ScopedValue children;
  if (platform::CopyAttributeValue(element, "AXChildren", children.receive()) != kAXSuccess) return;
  children = OfKind(std::move(children), Kind::kArray);
  if (!children) return;
  const long count = std::min(platform::ArrayCount(children.get()), kTouchChildren);
  for (long i = 0; i < count; ++i) {
    platform::Value child = platform::ArrayValueAtIndex(children.get(), i);
    if (child != nullptr && platform::KindOf(child) == Kind::kElement) {
      TouchDescendantElements(child, depth - 1);
    }
  }
}

ScopedValue _GetFocusedElement(int32_t pid) {
  ScopedValue application(platform::CreateApplicationElement(pid));
  if (!application) return ScopedValue();

  const std::optional<std::string> identifier = GetBundleIdentifier(pid);
  if (identifier && ExposesAccessibilityWhenAsked(*identifier)) {
    platform::SetAttributeValueTrue(application.get(), "AXManualAccessibility");
    platform::SetAttributeValueTrue(application.get(), "AXEnhancedUserInterface");
  }

  ScopedValue focused;
  if (platform::CopyAttributeValue(application.get(), "AXFocusedUIElement", focused.receive()) ==
      kAXSuccess) {
    return OfKind(std::move(focused), Kind::kElement);
  }
  // The focused window stands in when the focused element cannot be read.
  if (platform::CopyAttributeValue(application.get(), "AXFocusedWindow", focused.receive()) ==
      kAXSuccess) {
    return OfKind(std::move(focused), Kind::kElement);
  }
  return ScopedValue();
}

ScopedValue GetFocusedElement(int32_t pid) {
  {
    ScopedValue first = _GetFocusedElement(pid);
    if (!first) return ScopedValue();
    // Walking the tree makes some applications build it; the focus is then
    // looked up again.
    TouchDescendantElements(first.get(), kTouchDepth);
  }
  return _GetFocusedElement(pid);
}

// ---- Selected text and editability

std::string GetSelectionText(int32_t pid) {
  ScopedValue element = GetFocusedElement(pid);
  if (!element) throw RuntimeException("no focused element");

  ScopedValue text;
  AXResult result = platform::CopyAttributeValue(element.get(), "AXSelectedText", text.receive());
  if (result != kAXSuccess && !text) {
    // Text-marker route, for applications that answer only through ranges.
    ScopedValue range;
    result = platform::CopyAttributeValue(element.get(), "AXSelectedTextMarkerRange",
                                          range.receive());
    if (result == kAXSuccess && !range) result = kNoValue;
    if (result == kAXSuccess) {
      result = platform::CopyParameterizedAttributeValue(
          element.get(), "AXStringForTextMarkerRange", range.get(), text.receive());
    }
  }
  element.reset();

  text = OfKind(std::move(text), Kind::kString);
  if (result != kAXSuccess || !text) {
    throw RuntimeException("no valid selection, pid: " + std::to_string(pid));
  }
  return ToString(text.get());
}

bool GetSelectionTextEditable(int32_t pid) {
  ScopedValue element = GetFocusedElement(pid);
  if (!element) throw RuntimeException("no focused element");

  ScopedValue role;
  if (platform::CopyAttributeValue(element.get(), "AXRole", role.receive()) != kAXSuccess) {
    throw NoValidSelection(pid);
  }
  if (!role) return false;
  for (const char* editable : kEditableRoles) {
    if (platform::EqualsString(role.get(), editable)) return true;
  }
  return false;
}

// ---- The whole selection

Selection GetSelection() {
  const int32_t pid = GetFrontProcessID();
  if (pid == 0) throw RuntimeException("no front process");
  if (!CheckAccessibilityPermissions(false)) throw RuntimeException("permission not enabled");

  Selection selection;
  try {
    selection.text = GetSelectionText(pid);
    selection.editable = GetSelectionTextEditable(pid);
    ApplicationInfo application;
    application.pid = pid;
    application.name = GetProcessName(pid);
    application.bundleIdentifier = GetBundleIdentifier(pid);
    selection.application = std::move(application);
  } catch (const RuntimeException&) {
    throw NoValidSelection(pid);
  }
  return selection;
}

std::string HasTextSelected() { return "0"; }

}  // namespace impl
}  // namespace selection
