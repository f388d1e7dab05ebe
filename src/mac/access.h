// What the macOS backend's read and write share: accessibility requests
// bounded by a deadline, the focused element and its text, its role and
// editability, an item of its menus pressed, the one pasteboard turn of the
// process, and how an application is asked to expose its tree. Portable C++
// over platform.h.
#ifndef SELECTION_MAC_ACCESS_H_
#define SELECTION_MAC_ACCESS_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "mac/backend.h"

namespace selection {
namespace impl {
namespace access {

using platform::AXResult;
using platform::Kind;
using platform::kAXSuccess;

using Clock = std::chrono::steady_clock;

inline constexpr AXResult kCannotComplete = -25204;

const char* const kManualAccessibility = "AXManualAccessibility";

// What an Electron application's bundle holds.
const char* const kElectronFramework = "Electron Framework";

// What clipboard managers take as "do not record this".
const char* const kTransientType = "org.nspasteboard.TransientType";

constexpr int32_t kTouchDepth = 8;
constexpr long kTouchChildren = 8;

const char* const kEditableRoles[] = {"AXTextArea", "AXTextField", "AXComboBox"};
const char* const kSecureTextField = "AXSecureTextField";

inline ScopedValue OfKind(ScopedValue value, Kind kind) {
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
  explicit Requests(Clock::time_point end) : end_(end) {}

  // Requests that may spend only a `divisor`th of what is left now.
  Requests Share(int divisor) const {
    const Clock::time_point now = Clock::now();
    return Requests(end_ <= now ? end_ : now + (end_ - now) / divisor);
  }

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

  AXResult SetFalse(platform::Value element, const char* attribute) {
    if (!Bound(element)) return kCannotComplete;
    return platform::SetAttributeValueFalse(element, attribute);
  }

  AXResult SetString(platform::Value element, const char* attribute, const std::string& utf8) {
    if (!Bound(element)) return kCannotComplete;
    return platform::SetAttributeValueString(element, attribute, utf8);
  }

  AXResult Settable(platform::Value element, const char* attribute, bool* out) {
    if (!Bound(element)) return kCannotComplete;
    return platform::IsAttributeSettable(element, attribute, out);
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

// A walk of the focused element's descendants wakes some applications'
// trees; it may spend this share of what is left of the deadline and this
// many requests, so that a large tree cannot drown the read.
constexpr int kWalkShareDivisor = 4;
constexpr long kWalkRequests = 64;

inline void Touch(Requests& requests, platform::Value element, int32_t depth, long* budget) {
  if (depth <= 0 || *budget <= 0 || requests.Passed()) return;
  --*budget;
  ScopedValue children = requests.Get(element, "AXChildren", Kind::kArray);
  if (!children) return;
  const long count = std::min(platform::ArrayCount(children.get()), kTouchChildren);
  for (long i = 0; i < count && *budget > 0; ++i) {
    platform::Value child = platform::ArrayValueAtIndex(children.get(), i);
    if (child != nullptr && platform::KindOf(child) == Kind::kElement) {
      Touch(requests, child, depth - 1, budget);
    }
  }
}

inline ScopedValue FocusedOnce(Requests& requests, platform::Value application) {
  ScopedValue focused;
  if (requests.Copy(application, "AXFocusedUIElement", &focused) == kAXSuccess) {
    return OfKind(std::move(focused), Kind::kElement);
  }
  if (requests.Copy(application, "AXFocusedWindow", &focused) == kAXSuccess) {
    return OfKind(std::move(focused), Kind::kElement);
  }
  return ScopedValue();
}

inline std::optional<std::string> SelectedText(Requests& requests, platform::Value element) {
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

// The focused element and the text it gives.
struct Found {
  ScopedValue element;
  std::optional<std::string> text;
};

inline Found Look(Requests& requests, platform::Value application) {
  Found found;
  found.element = FocusedOnce(requests, application);
  if (found.element) found.text = SelectedText(requests, found.element.get());
  return found;
}

// Only where the focused element gives no text is its tree walked (within a
// share of the deadline and a budget of requests) and the focus looked up
// again: an element that has its text is read at once, however large the
// tree below it.
inline Found LookWithWalk(Requests& requests, platform::Value application) {
  Found found = Look(requests, application);
  if (found.text || !found.element || requests.Passed()) return found;
  {
    Requests walk = requests.Share(kWalkShareDivisor);
    long budget = kWalkRequests;
    Touch(walk, found.element.get(), kTouchDepth, &budget);
  }
  Found again = Look(requests, application);
  return again.element ? std::move(again) : std::move(found);
}


// What the focused element's role says: editable, secure, or unknown (its
// role cannot be read).
struct Role {
  bool known = false;
  bool editable = false;
  bool secure = false;
};

inline Role RoleOf(Requests& requests, platform::Value element) {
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

// Whether the element's text can be changed, from what the element says: an
// editable ancestor (a web page's editable region), else whether its value or
// its selected text can be set. Only where it says neither does its role
// decide (`by_role`).
inline bool EditableOf(Requests& requests, platform::Value element, bool by_role) {
  if (requests.Get(element, "AXEditableAncestor", Kind::kElement)) return true;
  bool said = false;
  for (const char* attribute : {"AXValue", "AXSelectedText"}) {
    bool settable = false;
    if (requests.Settable(element, attribute, &settable) != kAXSuccess) continue;
    if (settable) return true;
    said = true;
  }
  return said ? false : by_role;
}


// ---- An item of the application's menus, found by its key equivalent

// What the Copy and Paste items are found by: Command with this character.
const char* const kCopyKey = "C";
const char* const kPasteKey = "V";

// How far an item is looked for: menu bar items, their menus, items.
constexpr long kMenuBarItems = 16;
constexpr long kMenusPerItem = 2;
constexpr long kItemsPerMenu = 64;

// Whether the item's key equivalent is Command with `key` and no other modifier.
inline bool HasCommandKey(Requests& requests, platform::Value item, const char* key) {
  ScopedValue character = requests.Get(item, "AXMenuItemCmdChar", Kind::kString);
  if (!character || !platform::EqualsString(character.get(), key)) return false;
  // No modifier besides Command is 0 (kAXMenuItemModifierNone).
  ScopedValue modifiers = requests.Get(item, "AXMenuItemCmdModifiers", Kind::kOther);
  double value = 0;
  return modifiers && platform::NumberValue(modifiers.get(), &value) && value == 0;
}

// What the item's AXEnabled says; it may be stale (an application updates it
// when its menu is opened), so it does not decide whether the item is pressed.
inline bool SaysEnabled(Requests& requests, platform::Value item) {
  ScopedValue enabled = requests.Get(item, "AXEnabled", Kind::kOther);
  bool value = false;
  return enabled && platform::BooleanValue(enabled.get(), &value) && value;
}

// kPressed: the item took the press; kRefused: it did not (disabled after
// all, so it did nothing), or `before` said not to press it; kFailed: an
// enabled item's press failed, yet may have done its work. `said_disabled`
// tells whether its AXEnabled said false.
enum class Press { kNoItem, kRefused, kPressed, kFailed };

// Looks for the menu bar's item whose key equivalent is Command-`key` (the
// Edit menu's Copy, "C", or Paste, "V") and, when `before` allows it,
// presses it with AXPress. (A template, not a std::function: on x86_64 that
// would export libc++'s weak type_info of std::function's base from the
// addon.)
template <typename Before>
Press PressMenuItem(Requests& requests, platform::Value application, const char* key,
                    const Before& before, bool* said_disabled) {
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
        if (!HasCommandKey(requests, item, key)) continue;
        *said_disabled = !SaysEnabled(requests, item);
        if (!before()) return Press::kRefused;
        const AXResult result = requests.Perform(item, "AXPress");
        if (result == kAXSuccess) return Press::kPressed;
        return *said_disabled ? Press::kRefused : Press::kFailed;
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

// Why nothing was copied, where the copy was not even tried.
const char* const kNotCopiedIncomplete = "pasteboard-incomplete";
const char* const kNotCopiedAccess = "pasteboard-access";
const char* const kNotCopiedSecureInput = "secure-input";

// NSPasteboardAccessBehavior: only "always allow" reads without asking; -1
// is a system without the setting (before macOS 15.4), which never asks.
inline bool PasteboardReadsWithoutAsking() {
  const int32_t behavior = platform::PasteboardAccessBehavior();
  return behavior == -1 || behavior == 2;
}


inline ApplicationInfo InfoOf(int32_t pid) {
  ApplicationInfo application;
  application.pid = pid;
  application.name = GetProcessName(pid);
  application.bundleIdentifier = GetBundleIdentifier(pid);
  return application;
}

// How the application is asked to expose its accessibility tree: Electron
// applications (found from their bundle) by AXManualAccessibility, which has
// no side effect; the browsers that need it also by AXEnhancedUserInterface,
// and then only where nothing else gave the text.
struct Exposure {
  bool manual = false;
  bool enhanced = false;
};

inline Exposure ExposureOf(int32_t pid, const std::optional<std::string>& identifier) {
  Exposure exposure;
  ScopedValue running(platform::CopyRunningApplication(pid));
  const bool electron =
      running && platform::HasBundledFramework(running.get(), kElectronFramework);
  const bool listed = identifier && ExposesAccessibilityWhenAsked(*identifier);
  exposure.manual = electron || listed;
  exposure.enhanced = listed && !electron;
  return exposure;
}


}  // namespace access
}  // namespace impl
}  // namespace selection

#endif  // SELECTION_MAC_ACCESS_H_
