// The scene model of the simulated desktop: what each application and element
// answers, built from a SceneValue and checked field by field.
#ifndef SELECTION_SIMULATED_SCENE_H_
#define SELECTION_SIMULATED_SCENE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform.h"
#include "simulated/scene_value.h"
#include "simulated/strings.h"

namespace selection {
namespace simulated {

struct Element;

enum class Form {
  kString, kNumber, kBoolean, kElement, kArray, kRange, kRect,  // values
  kNull, kError, kSequence, kHang,
};

// What an AXValue of the form kRect holds: its first numbers are x, y,
// width, height; x, y; width, height; or location, length.
enum class Shape { kRect, kPoint, kSize, kRange };

// What a read of one attribute answers; a node of the scene.
struct Answer {
  Form form = Form::kNull;
  std::u16string path;  // its place, e.g. app:501/AXFocusedUIElement/AXChildren[2]
  // kString: the string; kRange: its name; kNumber: the number as a script
  // writes it.
  StringData text;
  double number = 0;
  double rect[4] = {0, 0, 0, 0};  // kRect: x, y, width, height (by its shape)
  Shape shape = Shape::kRect;
  bool boolean = false;
  int32_t code = 0;  // kError
  std::unique_ptr<Element> element;
  // kArray: the entries (null for an absent entry); kSequence: the answers.
  std::vector<std::unique_ptr<Answer>> entries;
  // kError: what $leaves leaves (null for nothing); kHang: $then (never null).
  std::unique_ptr<Answer> next;
  // kSequence: reads counted so far. Guarded by the state mutex.
  mutable size_t reads = 0;
};

// Attribute name → answer, sorted by name.
using Attributes = std::vector<std::pair<std::string, std::unique_ptr<Answer>>>;

struct Element {
  std::u16string name;  // names it in call records
  Attributes attributes;
  bool copies = false;  // its AXPress action performs the application's Copy
  bool pastes = false;  // its AXPress action performs the application's paste
  // What AXUIElementIsAttributeSettable answers, by attribute, sorted; an
  // attribute not named fails the question with -25205.
  std::vector<std::pair<std::string, bool>> settable;
  // What a write of a string to an attribute answers, by attribute, sorted;
  // an attribute not named answers 0 where `settable` says true, else -25205.
  std::vector<std::pair<std::string, int32_t>> writes;

  const Answer* Find(std::string_view attribute) const {
    auto it = std::lower_bound(
        attributes.begin(), attributes.end(), attribute,
        [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (it == attributes.end() || it->first != attribute) return nullptr;
    return it->second.get();
  }
};

// One pasteboard item: its types, in order, each with its data (bytes), or
// none for data only promised (it reads as nil).
using PasteboardItem = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Pasteboard {
  long change_count = 0;
  std::vector<PasteboardItem> items;
};

// What an application's Copy does once performed (by its menu item or its
// key equivalent): after `latency_ms` the pasteboard holds `text` as plain
// text, and the front application is then `frontmost` where that is set.
struct CopyAction {
  StringData text;
  double latency_ms = 0;
  std::optional<std::optional<int32_t>> frontmost;
};

// What an application does once Command-V (its paste key) is posted to it,
// where `keys` is set, or its Paste menu item is pressed: after `latency_ms`
// it takes the pasteboard's plain text and writes it in place of its focused
// element's selection; the front application is then `frontmost` where that
// is set.
struct PasteAction {
  double latency_ms = 0;
  bool keys = true;
  std::optional<std::optional<int32_t>> frontmost;
};

struct Application {
  int32_t pid = 0;
  std::optional<StringData> executable_name;  // after the last "/"
  std::optional<StringData> bundle_identifier;
  bool running = true;
  bool has_element = true;
  double latency_ms = 0;
  std::optional<std::string> asleep_until;
  std::vector<std::pair<std::string, int32_t>> writes;  // sorted
  std::optional<CopyAction> copy;  // none: its Copy copies nothing
  std::optional<PasteAction> paste;  // none: its paste key pastes nothing
  std::vector<std::string> frameworks;  // its bundle's frameworks, by name
  Element root;
  mutable bool awake = false;  // guarded by the state mutex

  platform::AXResult WriteResult(std::string_view attribute) const {
    auto it = std::lower_bound(
        writes.begin(), writes.end(), attribute,
        [](const auto& entry, std::string_view key) { return entry.first < key; });
    return (it != writes.end() && it->first == attribute) ? it->second : 0;
  }
};

struct Version {
  long major = 14, minor = 0, patch = 0;
  bool AtLeast(long a, long b, long c) const {
    if (major != a) return major > a;
    if (minor != b) return minor > b;
    return patch >= c;
  }
};

struct Scene {
  Version system;
  std::string system_text = "14.0";
  bool trusted = false;
  int32_t input_monitoring = 2;
  int32_t copy_key_code = 8;           // the key that types "c": kVK_ANSI_C on U.S.
  int32_t paste_key_code = 9;          // the key that types "v": kVK_ANSI_V on U.S.
  bool secure_input = false;
  int32_t pasteboard_access = -1;      // NSPasteboardAccessBehavior; -1 for none
  std::optional<int32_t> on_input_monitoring_request;
  std::optional<int32_t> frontmost;
  std::optional<std::pair<int32_t, int32_t>> pointer;  // none: no screen
  Pasteboard pasteboard;
  std::vector<std::unique_ptr<Application>> applications;
  std::unordered_map<int32_t, const Application*> by_pid;
  // Answers injected while this scene is loaded: values made from them point
  // into these nodes, so they live as long as the scene. Guarded by the state
  // mutex.
  std::vector<std::unique_ptr<Answer>> injected;
  // What a write has put in place of an element's attribute (AXValue,
  // AXSelectedText): it answers later reads of it. The answers live in
  // `injected`. Guarded by the state mutex.
  std::vector<std::pair<std::pair<const Element*, std::string>, const Answer*>> written;

  const Answer* Written(const Element* element, std::string_view attribute) const {
    for (const auto& [key, answer] : written) {
      if (key.first == element && key.second == attribute) return answer;
    }
    return nullptr;
  }

  const Application* Find(int32_t pid) const {
    auto it = by_pid.find(pid);
    return it == by_pid.end() ? nullptr : it->second;
  }
};

// Builds a scene, refusing the first malformed field with a SceneError that
// names it by its path.
std::shared_ptr<Scene> BuildScene(const SceneValue& root);

// An answer that replaces the answer of call n (Inject): the forms of an
// attribute's answer, but for $sequence and $hang, which have no meaning for
// a single call. An element without an id is named "call:n".
std::unique_ptr<Answer> BuildInjected(const SceneValue& value, size_t n);

}  // namespace simulated
}  // namespace selection

#endif  // SELECTION_SIMULATED_SCENE_H_
