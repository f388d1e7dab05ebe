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

#include "mac/access.h"
#include "mac/backend.h"

namespace selection {
namespace impl {

using platform::AXResult;
using platform::Kind;
using platform::kAXSuccess;

namespace {

using namespace access;  // what the read shares with the write

const char* const kEnhancedUserInterface = "AXEnhancedUserInterface";
constexpr float kPutBackSeconds = 0.1f;
constexpr auto kCopyPoll = std::chrono::milliseconds(5);

// AXEnhancedUserInterface switched on for one read and put back as it was:
// window managers (snapping and tiling tools) misbehave while it is set. An
// application where it is on already is left as it is.
class EnhancedInterface {
 public:
  EnhancedInterface(Requests& requests, platform::Value application)
      : application_(application) {
    ScopedValue before = requests.Get(application, kEnhancedUserInterface, Kind::kOther);
    bool on = false;
    if (before && platform::BooleanValue(before.get(), &on) && on) return;
    set_ = requests.SetTrue(application, kEnhancedUserInterface) == kAXSuccess;
  }
  ~EnhancedInterface() {
    if (!set_) return;
    // Put back even once the deadline has passed, waiting a short while.
    platform::SetMessagingTimeout(application_, kPutBackSeconds);
    platform::SetAttributeValueFalse(application_, kEnhancedUserInterface);
  }
  EnhancedInterface(const EnhancedInterface&) = delete;
  EnhancedInterface& operator=(const EnhancedInterface&) = delete;

  bool set() const { return set_; }

 private:
  platform::Value application_;
  bool set_ = false;
};

// A rectangle as the application says it; a rect that is all zeros, or not
// finite, or negative in size, says nothing.
std::optional<Bounds> CheckedBounds(Bounds bounds) {
  const bool finite = std::isfinite(bounds.x) && std::isfinite(bounds.y) &&
                      std::isfinite(bounds.width) && std::isfinite(bounds.height);
  const bool zero = bounds.x == 0 && bounds.y == 0 && bounds.width == 0 && bounds.height == 0;
  if (!finite || zero || bounds.width < 0 || bounds.height < 0) return std::nullopt;
  return bounds;
}

// The element's selected range (an AXValue, owned), or nothing.
ScopedValue SelectedRange(Requests& requests, platform::Value element) {
  ScopedValue range;
  if (requests.Copy(element, "AXSelectedTextRange", &range) != kAXSuccess) return ScopedValue();
  return OfKind(std::move(range), Kind::kOther);
}

// The rectangle of `range` in the element, as the application says it.
std::optional<Bounds> BoundsOf(Requests& requests, platform::Value element, platform::Value range) {
  if (range == nullptr) return std::nullopt;
  ScopedValue rect;
  if (requests.CopyParameterized(element, "AXBoundsForRange", range, &rect) != kAXSuccess ||
      !rect) {
    return std::nullopt;
  }
  Bounds bounds;
  if (!platform::RectValue(rect.get(), &bounds.x, &bounds.y, &bounds.width, &bounds.height)) {
    return std::nullopt;
  }
  return CheckedBounds(bounds);
}

// The element's text in [location, location + length), or nothing.
std::optional<std::string> StringFor(Requests& requests, platform::Value element, long location,
                                     long length) {
  if (length <= 0) return std::string();
  ScopedValue range(platform::CreateRangeValue(location, length));
  if (!range) return std::nullopt;
  ScopedValue text;
  if (requests.CopyParameterized(element, "AXStringForRange", range.get(), &text) != kAXSuccess) {
    return std::nullopt;
  }
  text = OfKind(std::move(text), Kind::kString);
  if (!text) return std::nullopt;
  return ToString(text.get());
}

// U+FFFD as UTF-8: what a surrogate split by a cut becomes.
const char kReplacement[] = "\xEF\xBF\xBD";

// The text around the selection [location, location + length): the
// element's length first, so that neither side asks past its ends.
std::optional<Context> ContextOf(Requests& requests, platform::Value element, long location,
                                 long length, const ContextRequest& asked) {
  long total = 0;
  if (asked.after > 0) {
    ScopedValue count = requests.Get(element, "AXNumberOfCharacters", Kind::kOther);
    double number = 0;
    if (!count || !platform::NumberValue(count.get(), &number) || !(number >= 0)) {
      return std::nullopt;
    }
    total = static_cast<long>(number);
  }
  const long start = std::max(0L, location - static_cast<long>(asked.before));
  const long end = location + length;
  const long stop = asked.after > 0 ? std::min(total, end + static_cast<long>(asked.after)) : end;
  std::optional<std::string> before = StringFor(requests, element, start, location - start);
  if (!before) return std::nullopt;
  std::optional<std::string> after = StringFor(requests, element, end, stop - end);
  if (!after) return std::nullopt;
  // A cut inside a surrogate pair leaves half of it: that character is left out.
  if (start > 0 && before->compare(0, 3, kReplacement) == 0) before->erase(0, 3);
  if (stop > end && after->size() >= 3 &&
      after->compare(after->size() - 3, 3, kReplacement) == 0) {
    after->erase(after->size() - 3);
  }
  Context context;
  context.before = std::move(*before);
  context.after = std::move(*after);
  return context;
}

// The insertion point: with nothing selected the selected range itself
// (whose bounds `empty_bounds` may hold already), else the selection's end,
// as a zero-length range.
Caret CaretOf(Requests& requests, platform::Value element, platform::Value range,
              long location, long length, const std::optional<std::optional<Bounds>>& empty_bounds) {
  Caret caret;
  caret.offset = location + length;
  if (length == 0) {
    caret.bounds = empty_bounds ? *empty_bounds : BoundsOf(requests, element, range);
    return caret;
  }
  ScopedValue point(platform::CreateRangeValue(location + length, 0));
  if (point) caret.bounds = BoundsOf(requests, element, point.get());
  return caret;
}

// The application's focused window: its title and its frame.
std::optional<WindowInfo> WindowOf(Requests& requests, platform::Value application) {
  ScopedValue window = requests.Get(application, "AXFocusedWindow", Kind::kElement);
  if (!window) return std::nullopt;
  WindowInfo found;
  ScopedValue title = requests.Get(window.get(), "AXTitle", Kind::kString);
  if (title) found.title = ToString(title.get());
  ScopedValue position = requests.Get(window.get(), "AXPosition", Kind::kOther);
  Bounds bounds;
  if (position && platform::PointValue(position.get(), &bounds.x, &bounds.y)) {
    ScopedValue size = requests.Get(window.get(), "AXSize", Kind::kOther);
    if (size && platform::SizeValue(size.get(), &bounds.width, &bounds.height)) {
      found.bounds = CheckedBounds(bounds);
    }
  }
  return found;
}

// ---- The Copy fallback

// Where a Copy whose item said it was disabled has landed by, if at all.
constexpr auto kStaleItemWait = std::chrono::milliseconds(250);

struct Copied {
  std::optional<std::string> text;
  const char* not_copied = nullptr;  // why the copy was not tried
};

// The selection of `pid` copied through its own Copy, the pasteboard put back
// as it was; nothing when nothing was copied within the deadline, when no
// plain text came, or when another application came to the front meanwhile.
// The copy is not tried (and says why) when reading the pasteboard would ask
// the user, when the pasteboard holds data only promised (its snapshot would
// lose it), or, for keys, while secure input swallows them.
Copied CopySelection(Requests& requests, int32_t pid, CopyMode mode) {
  Copied copied;
  if (!PasteboardReadsWithoutAsking()) {
    copied.not_copied = kNotCopiedAccess;
    return copied;
  }
  const CopyTurn turn(requests.end());
  if (!turn.held()) return copied;
  ScopedValue application(platform::CreateApplicationElement(pid));
  long before = 0;
  ScopedValue snapshot;
  const auto take_snapshot = [&] {
    before = platform::PasteboardChangeCount();
    snapshot = ScopedValue(platform::CopyPasteboardSnapshot());
    if (!snapshot) copied.not_copied = kNotCopiedIncomplete;
    return static_cast<bool>(snapshot);
  };
  bool said_disabled = false;
  Press press = application ? PressMenuItem(requests, application.get(), kCopyKey, take_snapshot,
                                            &said_disabled)
                            : Press::kNoItem;
  application.reset();
  if (press == Press::kNoItem && mode == CopyMode::kKeys && !requests.Passed()) {
    const int32_t key = platform::KeyCodeForCharacter(u'c');
    if (platform::SecureInputEnabled()) {
      copied.not_copied = kNotCopiedSecureInput;
    } else if (key >= 0 && take_snapshot()) {
      // Keys that could not be posted copy nothing: there is nothing to wait for.
      press = platform::PostCopyKeys(pid, static_cast<uint16_t>(key)) ? Press::kPressed
                                                                     : Press::kNoItem;
    }
  }
  if (press == Press::kNoItem || press == Press::kRefused) return copied;
  // Pressed, or a press that failed yet may have copied: wait for the copy,
  // a short while only for an item that said it was disabled.
  const Clock::time_point until =
      said_disabled ? std::min(requests.end(), Clock::now() + kStaleItemWait) : requests.end();
  bool landed = platform::PasteboardChangeCount() != before;
  while (!landed && Clock::now() + kCopyPoll < until) {
    std::this_thread::sleep_for(kCopyPoll);
    landed = platform::PasteboardChangeCount() != before;
  }
  if (!landed) return copied;  // nothing copied: nothing to put back
  const bool same_front = GetFrontProcessID() == pid;
  {
    ScopedValue text(platform::CopyPasteboardString());
    if (text && same_front) copied.text = ToString(text.get());
  }
  platform::RestorePasteboard(snapshot.get(), kTransientType);
  return copied;
}

// What the element says around its selection, as far as `options` ask: the
// selection's bounds, the text around it (never of a secure field), the caret.
void ReadAround(Requests& requests, platform::Value element, const Role& role,
                const ReadOptions& options, Reading* reading) {
  const bool context = options.context && !role.secure;
  if (!options.bounds && !context && !options.caret) return;
  ScopedValue range = SelectedRange(requests, element);
  std::optional<std::optional<Bounds>> bounds;
  if (options.bounds) {
    bounds = BoundsOf(requests, element, range.get());
    reading->bounds = *bounds;
  }
  long location = 0, length = 0;
  if (!range || !platform::RangeValue(range.get(), &location, &length) || location < 0 ||
      length < 0) {
    return;
  }
  if (context) reading->context = ContextOf(requests, element, location, length, *options.context);
  if (options.caret) {
    reading->caret = CaretOf(requests, element, range.get(), location, length, bounds);
  }
}

// The read, its requests bounded by `requests`.
Reading ReadWithin(Requests& requests, const ReadOptions& options) {
  const int32_t pid = GetFrontProcessID();
  if (pid == 0) throw RuntimeException("no front process");
  if (!CheckAccessibilityPermissions(false)) throw RuntimeException("permission not enabled");

  Reading reading;
  std::optional<std::string> text;
  Role role;
  bool editable = false;
  {
    ScopedValue application(platform::CreateApplicationElement(pid));
    Found found;
    std::optional<EnhancedInterface> enhanced;
    if (application) {
      const Exposure exposure = ExposureOf(pid, GetBundleIdentifier(pid));
      if (exposure.manual) requests.SetTrue(application.get(), kManualAccessibility);
      found = LookWithWalk(requests, application.get());
      if (!found.text && exposure.enhanced && !requests.Passed()) {
        enhanced.emplace(requests, application.get());
        if (enhanced->set()) found = LookWithWalk(requests, application.get());
      }
    }
    platform::Value element = found.element.get();
    text = std::move(found.text);
    if (element) {
      role = RoleOf(requests, element);
      if (text && !role.known) throw NoValidSelection(pid);
      if (role.known) editable = EditableOf(requests, element, role.editable);
      if (text) ReadAround(requests, element, role, options, &reading);
    }
    // No element, or one whose role cannot be read, may still be copied
    // from; a secure text field never is.
    if (!text && (options.copy == CopyMode::kNone || role.secure || (element && !role.known))) {
      throw NoValidSelection(pid);
    }
    if (options.window && application) reading.window = WindowOf(requests, application.get());
  }
  reading.source = "accessibility";
  if (!text) {
    Copied copied = CopySelection(requests, pid, options.copy);
    if (copied.not_copied != nullptr) {
      throw RuntimeException(NoValidSelection(pid).what() + std::string("; not copied: ") +
                             copied.not_copied);
    }
    text = std::move(copied.text);
    if (!text) throw NoValidSelection(pid);
    reading.source = "copy";
  }
  reading.selection.text = std::move(*text);
  reading.selection.editable = editable;
  reading.selection.application = InfoOf(pid);
  return reading;
}

}  // namespace

// A read that found no text once its time was up (or within one copy poll of
// it, where the wait for a copy stops) timed out: the application, or its
// Copy, did not answer in time.
Reading Read(const ReadOptions& options) {
  Requests requests(options.timeout_ms);
  try {
    return ReadWithin(requests, options);
  } catch (const NoValidSelectionException& failure) {
    if (Clock::now() + kCopyPoll >= requests.end()) throw ReadTimedOut(failure.pid(), options.timeout_ms);
    throw;
  }
}

}  // namespace impl
}  // namespace selection
