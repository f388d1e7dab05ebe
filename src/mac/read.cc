// The richer read of the macOS backend: the selection with where it is on
// screen, within a deadline, and the Copy fallback that leaves the pasteboard
// as it found it. Portable C++ over platform.h, like the rest of the backend.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mac/backend.h"

namespace selection {
namespace impl {

using platform::AXResult;
using platform::Kind;
using platform::kAXSuccess;

namespace {

using Clock = std::chrono::steady_clock;

constexpr AXResult kCannotComplete = -25204;
// What clipboard managers take as "do not record this".
const char* const kTransientType = "org.nspasteboard.TransientType";
constexpr auto kCopyPoll = std::chrono::milliseconds(5);
constexpr int32_t kTouchDepth = 8;
constexpr long kTouchChildren = 8;
// How far the Copy menu item is looked for: menu bar items, their menus, items.
constexpr long kMenuBarItems = 16;
constexpr long kMenusPerItem = 2;
constexpr long kItemsPerMenu = 64;

const char* const kEditableRoles[] = {"AXTextArea", "AXTextField", "AXComboBox"};
const char* const kSecureTextField = "AXSecureTextField";

ScopedValue OfKind(ScopedValue value, Kind kind) {
  if (value && platform::KindOf(value.get()) != kind) value.reset();
  return value;
}

// Accessibility requests bounded by the read's deadline: before each one the
// element's messaging timeout is set to what is left, so that an application
// that does not answer fails the request in time; once the deadline has
// passed no request is made.
class Requests {
 public:
  explicit Requests(int32_t timeout_ms)
      : end_(Clock::now() + std::chrono::milliseconds(timeout_ms)) {}

  bool Passed() const { return Clock::now() >= end_; }
  Clock::time_point end() const { return end_; }

  AXResult Copy(platform::Value element, const char* attribute, ScopedValue* out) {
    platform::Value* slot = out->receive();
    if (!Bound(element)) return kCannotComplete;
    return platform::CopyAttributeValue(element, attribute, slot);
  }

  AXResult CopyParameterized(platform::Value element, const char* attribute,
                             platform::Value parameter, ScopedValue* out) {
    platform::Value* slot = out->receive();
    if (!Bound(element)) return kCannotComplete;
    return platform::CopyParameterizedAttributeValue(element, attribute, parameter, slot);
  }

  AXResult SetTrue(platform::Value element, const char* attribute) {
    if (!Bound(element)) return kCannotComplete;
    return platform::SetAttributeValueTrue(element, attribute);
  }

  AXResult Perform(platform::Value element, const char* action) {
    if (!Bound(element)) return kCannotComplete;
    return platform::PerformAction(element, action);
  }

  // The attribute's value when it is of `kind`, else nothing.
  ScopedValue Get(platform::Value element, const char* attribute, Kind kind) {
    ScopedValue value;
    if (Copy(element, attribute, &value) != kAXSuccess) return ScopedValue();
    return OfKind(std::move(value), kind);
  }

 private:
  bool Bound(platform::Value element) {
    const double left = std::chrono::duration<double>(end_ - Clock::now()).count();
    if (left <= 0) return false;
    platform::SetMessagingTimeout(element, static_cast<float>(left));
    return true;
  }

  const Clock::time_point end_;
};

void Touch(Requests& requests, platform::Value element, int32_t depth) {
  if (depth <= 0 || requests.Passed()) return;
  ScopedValue children = requests.Get(element, "AXChildren", Kind::kArray);
  if (!children) return;
  const long count = std::min(platform::ArrayCount(children.get()), kTouchChildren);
  for (long i = 0; i < count; ++i) {
    platform::Value child = platform::ArrayValueAtIndex(children.get(), i);
    if (child != nullptr && platform::KindOf(child) == Kind::kElement) {
      Touch(requests, child, depth - 1);
    }
  }
}

ScopedValue FocusedOnce(Requests& requests, int32_t pid,
                        const std::optional<std::string>& identifier) {
  ScopedValue application(platform::CreateApplicationElement(pid));
  if (!application) return ScopedValue();
  if (identifier && ExposesAccessibilityWhenAsked(*identifier)) {
    requests.SetTrue(application.get(), "AXManualAccessibility");
    requests.SetTrue(application.get(), "AXEnhancedUserInterface");
  }
  ScopedValue focused;
  if (requests.Copy(application.get(), "AXFocusedUIElement", &focused) == kAXSuccess) {
    return OfKind(std::move(focused), Kind::kElement);
  }
  if (requests.Copy(application.get(), "AXFocusedWindow", &focused) == kAXSuccess) {
    return OfKind(std::move(focused), Kind::kElement);
  }
  return ScopedValue();
}

// The focused element, found as GetFocusedElement finds it.
ScopedValue Focused(Requests& requests, int32_t pid, const std::optional<std::string>& identifier) {
  {
    ScopedValue first = FocusedOnce(requests, pid, identifier);
    if (!first) return ScopedValue();
    Touch(requests, first.get(), kTouchDepth);
  }
  return FocusedOnce(requests, pid, identifier);
}

std::optional<std::string> SelectedText(Requests& requests, platform::Value element) {
  ScopedValue text;
  AXResult result = requests.Copy(element, "AXSelectedText", &text);
  if (result != kAXSuccess && !text) {
    ScopedValue range;
    result = requests.Copy(element, "AXSelectedTextMarkerRange", &range);
    if (result == kAXSuccess && !range) result = kCannotComplete;
    if (result == kAXSuccess) {
      result = requests.CopyParameterized(element, "AXStringForTextMarkerRange", range.get(), &text);
    }
  }
  text = OfKind(std::move(text), Kind::kString);
  if (result != kAXSuccess || !text) return std::nullopt;
  return ToString(text.get());
}

// The rectangle of the selected range, as the application says it; a rect
// that is all zeros, or not finite, or negative in size, says nothing.
std::optional<Bounds> BoundsOf(Requests& requests, platform::Value element) {
  ScopedValue range;
  if (requests.Copy(element, "AXSelectedTextRange", &range) != kAXSuccess) return std::nullopt;
  range = OfKind(std::move(range), Kind::kOther);
  if (!range) return std::nullopt;
  ScopedValue rect;
  if (requests.CopyParameterized(element, "AXBoundsForRange", range.get(), &rect) != kAXSuccess ||
      !rect) {
    return std::nullopt;
  }
  Bounds bounds;
  if (!platform::RectValue(rect.get(), &bounds.x, &bounds.y, &bounds.width, &bounds.height)) {
    return std::nullopt;
  }
  const bool finite = std::isfinite(bounds.x) && std::isfinite(bounds.y) &&
                      std::isfinite(bounds.width) && std::isfinite(bounds.height);
  const bool zero = bounds.x == 0 && bounds.y == 0 && bounds.width == 0 && bounds.height == 0;
  if (!finite || zero || bounds.width < 0 || bounds.height < 0) return std::nullopt;
  return bounds;
}

// What the focused element's role says: editable, secure, or unknown (its
// role cannot be read).
struct Role {
  bool known = false;
  bool editable = false;
  bool secure = false;
};

Role RoleOf(Requests& requests, platform::Value element) {
  Role role;
  ScopedValue name;
  if (requests.Copy(element, "AXRole", &name) != kAXSuccess) return role;
  role.known = true;
  if (!name) return role;
  for (const char* editable : kEditableRoles) {
    if (platform::EqualsString(name.get(), editable)) role.editable = true;
  }
  role.secure = platform::EqualsString(name.get(), kSecureTextField);
  ScopedValue subrole;
  if (requests.Copy(element, "AXSubrole", &subrole) == kAXSuccess && subrole &&
      platform::EqualsString(subrole.get(), kSecureTextField)) {
    role.secure = true;
  }
  return role;
}

// ---- The Copy fallback

bool IsCopyItem(Requests& requests, platform::Value item) {
  ScopedValue key = requests.Get(item, "AXMenuItemCmdChar", Kind::kString);
  if (!key || !platform::EqualsString(key.get(), "C")) return false;
  // No modifier besides Command is 0 (kAXMenuItemModifierNone).
  ScopedValue modifiers = requests.Get(item, "AXMenuItemCmdModifiers", Kind::kOther);
  double value = 0;
  return modifiers && platform::NumberValue(modifiers.get(), &value) && value == 0;
}

bool IsEnabled(Requests& requests, platform::Value item) {
  ScopedValue enabled = requests.Get(item, "AXEnabled", Kind::kOther);
  bool value = false;
  return enabled && platform::BooleanValue(enabled.get(), &value) && value;
}

enum class Press { kNoItem, kDisabled, kPressed, kFailed };

// Looks for the menu bar's item whose key equivalent is Command-C and, when
// it is enabled, calls `before` and presses it. (A template, not a
// std::function: on x86_64 that would export libc++'s weak type_info of
// std::function's base from the addon.)
template <typename Before>
Press PressCopyItem(Requests& requests, platform::Value application, const Before& before) {
  ScopedValue bar = requests.Get(application, "AXMenuBar", Kind::kElement);
  if (!bar) return Press::kNoItem;
  ScopedValue titles = requests.Get(bar.get(), "AXChildren", Kind::kArray);
  if (!titles) return Press::kNoItem;
  const long title_count = std::min(platform::ArrayCount(titles.get()), kMenuBarItems);
  for (long t = 0; t < title_count && !requests.Passed(); ++t) {
    platform::Value title = platform::ArrayValueAtIndex(titles.get(), t);
    if (title == nullptr || platform::KindOf(title) != Kind::kElement) continue;
    ScopedValue menus = requests.Get(title, "AXChildren", Kind::kArray);
    if (!menus) continue;
    const long menu_count = std::min(platform::ArrayCount(menus.get()), kMenusPerItem);
    for (long m = 0; m < menu_count; ++m) {
      platform::Value menu = platform::ArrayValueAtIndex(menus.get(), m);
      if (menu == nullptr || platform::KindOf(menu) != Kind::kElement) continue;
      ScopedValue items = requests.Get(menu, "AXChildren", Kind::kArray);
      if (!items) continue;
      const long item_count = std::min(platform::ArrayCount(items.get()), kItemsPerMenu);
      for (long i = 0; i < item_count; ++i) {
        platform::Value item = platform::ArrayValueAtIndex(items.get(), i);
        if (item == nullptr || platform::KindOf(item) != Kind::kElement) continue;
        if (!IsCopyItem(requests, item)) continue;
        if (!IsEnabled(requests, item)) return Press::kDisabled;
        before();
        return requests.Perform(item, "AXPress") == kAXSuccess ? Press::kPressed : Press::kFailed;
      }
    }
  }
  return Press::kNoItem;
}

// One copy at a time in this process: two at once would each take the other's
// copy for its own, and put back what the other had copied. A turn is waited
// for until the read's deadline, and given back when its holder goes away.
class CopyTurn {
 public:
  explicit CopyTurn(Clock::time_point until) {
    Shared& shared = Get();
    std::unique_lock<std::mutex> lock(shared.mu);
    held_ = shared.freed.wait_until(lock, until, [&] { return !shared.busy; });
    if (held_) shared.busy = true;
  }
  ~CopyTurn() {
    if (!held_) return;
    Shared& shared = Get();
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      shared.busy = false;
    }
    shared.freed.notify_one();
  }
  CopyTurn(const CopyTurn&) = delete;
  CopyTurn& operator=(const CopyTurn&) = delete;

  bool held() const { return held_; }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable freed;
    bool busy = false;
  };
  // Never destroyed: a worker may still hold a turn while the process exits.
  static Shared& Get() {
    static Shared* shared = new Shared();
    return *shared;
  }

  bool held_ = false;
};

// The selection of `pid` copied through its own Copy, the pasteboard put back
// as it was; nothing when nothing was copied within the deadline, when no
// plain text came, or when another application came to the front meanwhile.
std::optional<std::string> CopySelection(Requests& requests, int32_t pid, CopyMode mode) {
  const CopyTurn turn(requests.end());
  if (!turn.held()) return std::nullopt;
  ScopedValue application(platform::CreateApplicationElement(pid));
  long before = 0;
  ScopedValue snapshot;
  const auto take_snapshot = [&] {
    before = platform::PasteboardChangeCount();
    snapshot = ScopedValue(platform::CopyPasteboardSnapshot());
  };
  Press press = application ? PressCopyItem(requests, application.get(), take_snapshot)
                            : Press::kNoItem;
  application.reset();
  if (press == Press::kNoItem && mode == CopyMode::kKeys && !requests.Passed()) {
    take_snapshot();
    // Keys that could not be posted copy nothing: there is nothing to wait for.
    press = platform::PostCopyKeys(pid) ? Press::kPressed : Press::kNoItem;
  }
  if (press == Press::kNoItem || press == Press::kDisabled) return std::nullopt;
  // Pressed, or a press that failed yet may have copied: wait for the copy.
  bool landed = platform::PasteboardChangeCount() != before;
  while (!landed && Clock::now() + kCopyPoll < requests.end()) {
    std::this_thread::sleep_for(kCopyPoll);
    landed = platform::PasteboardChangeCount() != before;
  }
  if (!landed) return std::nullopt;  // nothing copied: nothing to put back
  const bool same_front = GetFrontProcessID() == pid;
  std::optional<std::string> text;
  {
    ScopedValue copied(platform::CopyPasteboardString());
    if (copied) text = ToString(copied.get());
  }
  platform::RestorePasteboard(snapshot.get(), kTransientType);
  if (!same_front) return std::nullopt;
  return text;
}

ApplicationInfo InfoOf(int32_t pid) {
  ApplicationInfo application;
  application.pid = pid;
  application.name = GetProcessName(pid);
  application.bundleIdentifier = GetBundleIdentifier(pid);
  return application;
}

}  // namespace

Reading Read(const ReadOptions& options) {
  Requests requests(options.timeout_ms);
  const int32_t pid = GetFrontProcessID();
  if (pid == 0) throw RuntimeException("no front process");
  if (!CheckAccessibilityPermissions(false)) throw RuntimeException("permission not enabled");

  Reading reading;
  std::optional<std::string> text;
  Role role;
  {
    ScopedValue element = Focused(requests, pid, GetBundleIdentifier(pid));
    if (element) {
      text = SelectedText(requests, element.get());
      role = RoleOf(requests, element.get());
      if (text && !role.known) throw NoValidSelection(pid);
      if (text && options.bounds) reading.bounds = BoundsOf(requests, element.get());
    }
    // No element, or one whose role cannot be read, may still be copied
    // from; a secure text field never is.
    if (!text && (options.copy == CopyMode::kNone || role.secure || (element && !role.known))) {
      throw NoValidSelection(pid);
    }
  }
  reading.source = "accessibility";
  if (!text) {
    text = CopySelection(requests, pid, options.copy);
    if (!text) throw NoValidSelection(pid);
    reading.source = "copy";
  }
  reading.selection.text = std::move(*text);
  reading.selection.editable = role.editable;
  reading.selection.application = InfoOf(pid);
  return reading;
}

}  // namespace impl
}  // namespace selection
