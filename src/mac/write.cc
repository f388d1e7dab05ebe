// The write of the macOS backend: the focused element's selection replaced
// by setting its AXSelectedText, read back to verify; where that cannot be
// and the caller allows it, a paste through the pasteboard (Command-V, else
// the application's Paste menu item), which is put back as it was. Portable
// C++ over platform.h, like the rest of the backend.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "in_place.h"
#include "mac/access.h"
#include "mac/backend.h"

namespace selection {
namespace impl {

namespace {

using namespace access;  // what the write shares with the read

constexpr auto kPastePoll = std::chrono::milliseconds(5);
// How long an application is given to take a paste whose result cannot be
// seen in its element, before the pasteboard is put back.
constexpr auto kPasteSettle = std::chrono::milliseconds(150);
// How long one whose element can be read is watched for the text at most.
constexpr auto kPasteWait = std::chrono::milliseconds(1000);
// How long the paste's keys are given to change the element before its
// Paste menu item is pressed instead (at most half of what is left).
constexpr auto kPasteKeyWait = std::chrono::milliseconds(400);
const char* const kSelectedText = "AXSelectedText";
const char* const kNotPastedNoKey = "no-paste-key";
const char* const kNotPastedDisabled = "paste-disabled";

std::optional<std::string> ValueOf(Requests& requests, platform::Value element) {
  ScopedValue value = requests.Get(element, "AXValue", Kind::kString);
  if (!value) return std::nullopt;
  return ToString(value.get());
}

// What the element held before the write, to verify it by.
struct Before {
  std::optional<std::string> value;
  std::optional<std::string> selected;

  bool Shows(const std::optional<std::string>& after, const std::string& text) const {
    return value && selected && after && InPlace(*value, *selected, text, *after);
  }
};

// Watches the element until it shows the text in place (`verified`) or
// `until`; says whether its value, at the last look, was still what it was
// before the paste: nothing took it.
bool Watch(Requests& requests, platform::Value element, const Before& before,
           const std::string& text, Clock::time_point until, bool* verified) {
  bool same = false;
  while (!requests.Passed()) {
    const std::optional<std::string> value = ValueOf(requests, element);
    *verified = before.Shows(value, text);
    same = !*verified && value == before.value;
    if (*verified || Clock::now() + kPastePoll >= until) break;
    std::this_thread::sleep_for(kPastePoll);
  }
  return same;
}

// The pasteboard lent to a paste: its snapshot, taken before, put back once
// the text was put on it, on every way out.
class Lent {
 public:
  explicit Lent(ScopedValue snapshot) : snapshot_(std::move(snapshot)) {}
  ~Lent() {
    if (put_) platform::RestorePasteboard(snapshot_.get(), kTransientType);
  }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;

  bool put() const { return put_; }
  // The text put on the pasteboard, marked transient.
  bool Put(const std::string& text) {
    put_ = true;
    return platform::WritePasteboardString(text, kTransientType);
  }

 private:
  ScopedValue snapshot_;
  bool put_ = false;
};

// The text pasted into the focused element of `pid`: the pasteboard
// snapshotted (only when complete), the text put on it marked transient,
// Command and the layout's V posted to the application alone; where no key
// types "v", the keys cannot be posted, or the element is still as it was
// after a while, the application's Paste menu item pressed instead. Once the
// element shows the text or the application has had its while, the
// pasteboard is put back. Never while secure input is on. Returns why it did
// not paste (a reason of kNotPasted), or null with `verified` set.
const char* Paste(Requests& requests, int32_t pid, platform::Value element, const Before& before,
                  const std::string& text, bool* verified) {
  if (!PasteboardReadsWithoutAsking()) return kNotCopiedAccess;
  if (platform::SecureInputEnabled()) return kNotCopiedSecureInput;
  const int32_t key = platform::KeyCodeForCharacter(u'v');
  const CopyTurn turn(requests.end());
  if (!turn.held()) throw WriteFailure(kWriteTimedOut, pid, "another paste or copy held the pasteboard; try again, or allow a longer timeout");
  ScopedValue snapshot(platform::CopyPasteboardSnapshot());
  if (!snapshot) return kNotCopiedIncomplete;
  Lent board(std::move(snapshot));
  const char* not_put = nullptr;
  bool left_front = false;
  // Just before the keys or the press: the application still in front (else
  // nothing is written, or nothing more) and the text put.
  const auto put = [&] {
    if (GetFrontProcessID() != pid) {
      if (!board.put()) {
        throw WriteFailure(kFrontChanged, pid, "another application came to the front; nothing was written");
      }
      left_front = true;
      return false;
    }
    if (board.put()) return true;
    if (!board.Put(text)) not_put = kNotCopiedAccess;
    return not_put == nullptr;
  };
  // A paste that leaves the value as it was (the text is the selection)
  // shows nothing to watch for: the application has its while all the same.
  const bool readable = before.value && before.selected;
  const bool watchable = readable && !before.Shows(before.value, text);
  bool pasted = false;  // keys posted or an item pressed: it may have pasted
  bool untaken = true;  // the element seen as it was, or no keys posted
  Clock::time_point keyed;
  if (key >= 0) {
    if (!put()) return not_put;
    if (platform::PostPasteKeys(pid, static_cast<uint16_t>(key))) {
      pasted = true;
      keyed = Clock::now();
      const Clock::duration left = requests.end() - keyed;
      untaken = watchable && Watch(requests, element, before, text,
                                   keyed + std::min<Clock::duration>(kPasteKeyWait, left / 2),
                                   verified);
    }
  }
  Press press = Press::kNoItem;
  if (untaken && !*verified && !requests.Passed()) {
    ScopedValue application(platform::CreateApplicationElement(pid));
    bool said_disabled = false;
    if (application) press = PressMenuItem(requests, application.get(), kPasteKey, put, &said_disabled);
    if (not_put != nullptr) return not_put;
  }
  const bool pressed = press == Press::kPressed || press == Press::kFailed;
  if (left_front) {
    throw WriteFailure(kFrontChanged, pid, "another application came to the front while pasting; the pasteboard was put back");
  }
  if (!pasted && !pressed) return press == Press::kRefused ? kNotPastedDisabled : kNotPastedNoKey;
  if (watchable && !*verified) {
    // From the press; or, where nothing was pressed, from the keys.
    const Clock::time_point from = pressed ? Clock::now() : keyed;
    Watch(requests, element, before, text, std::min(requests.end(), from + kPasteWait), verified);
  } else if (!watchable) {
    const Clock::time_point until = std::min(requests.end(), Clock::now() + kPasteSettle);
    if (Clock::now() < until) std::this_thread::sleep_for(until - Clock::now());
    if (readable) *verified = before.Shows(ValueOf(requests, element), text);
  }
  return nullptr;
}

}  // namespace

Written Write(const WriteOptions& options) {
  Requests requests(options.timeout_ms);
  const int32_t pid = GetFrontProcessID();
  if (pid == 0) throw RuntimeException("no front process");
  if (!CheckAccessibilityPermissions(false)) throw RuntimeException("permission not enabled");
  const auto timed_out = [pid] {
    return WriteFailure(kWriteTimedOut, pid, "the application did not answer in time; allow a longer timeout");
  };

  Written written;
  written.application = InfoOf(pid);
  ScopedValue application(platform::CreateApplicationElement(pid));
  Found found;
  if (application) {
    if (ExposureOf(pid, written.application.bundleIdentifier).manual) {
      requests.SetTrue(application.get(), kManualAccessibility);
    }
    found = LookWithWalk(requests, application.get());
  }
  application.reset();
  platform::Value element = found.element.get();
  if (element == nullptr) {
    if (requests.Passed()) throw timed_out();
    throw WriteFailure(kNothingFocused, pid, "no element has the keyboard focus; focus a text field first");
  }
  const Role role = RoleOf(requests, element);
  if (role.secure) {
    throw WriteFailure(kPasswordField, pid, "the focused element is a password field, which is never written");
  }
  bool settable = false;
  const bool said = requests.Settable(element, kSelectedText, &settable) == kAXSuccess;
  Before before;
  before.value = ValueOf(requests, element);
  before.selected = std::move(found.text);
  if (requests.Passed()) throw timed_out();

  AXResult result = kAXSuccess;
  if (said && settable) {
    if (GetFrontProcessID() != pid) {
      throw WriteFailure(kFrontChanged, pid, "another application came to the front; nothing was written");
    }
    result = requests.SetString(element, kSelectedText, options.text);
    if (result == kAXSuccess) {
      written.method = "accessibility";
      written.verified = before.Shows(ValueOf(requests, element), options.text);
      return written;
    }
    if (requests.Passed()) throw timed_out();
  }
  if (!options.paste) {
    throw WriteFailure(kNotEditable, pid,
                       said && settable
                           ? "the element refused the text (" + std::to_string(result) +
                                 "); pass paste: true to paste it instead"
                           : "its selection cannot be set through accessibility; pass paste: true to paste it instead");
  }
  if (!role.known || !EditableOf(requests, element, role.editable)) {
    throw WriteFailure(kNotEditable, pid, "the focused element's text cannot be changed");
  }
  const char* not_pasted = Paste(requests, pid, element, before, options.text, &written.verified);
  if (not_pasted != nullptr) {
    const std::string what = not_pasted == kNotPastedDisabled
                                 ? "the application's Paste menu item is disabled"
                                 : "the paste was not tried";
    throw WriteFailure(kNotPasted, pid, what + "; not pasted: " + not_pasted);
  }
  if (!written.verified && GetFrontProcessID() != pid) {
    throw WriteFailure(kFrontChanged, pid, "another application came to the front while pasting; the pasteboard was put back");
  }
  written.method = "paste";
  return written;
}

}  // namespace impl
}  // namespace selection
