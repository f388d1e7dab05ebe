// Builds the scene model from a SceneValue and refuses a malformed field by
// its path, e.g. "applications[0].pid must be an integer".
#include "simulated/scene.h"

#include <cmath>
#include <limits>

#include "simulated/desktop.h"

namespace selection {
namespace simulated {

namespace {

// Walks the SceneValue tree from the top, carrying a path for error messages and, for answers, a
// place that names the node in the scene. The first malformed field throws SceneError, so a caller
// gets a whole scene or none.
class SceneBuilder {
 public:
  std::shared_ptr<Scene> Build(const SceneValue& root) {
    if (!root.is_object()) throw SceneError("scene must be an object");
    auto scene = std::make_shared<Scene>();
    // Fields may come in any order and may be absent, in which case the Scene keeps its default.
    for (const auto& [key, value] : root.object) {
      if (key == "system") {
        // ParseVersion writes the version only when the whole check succeeds; the text is kept
        // too, as it was written.
        if (!value.is_string() || !ParseVersion(value.string, &scene->system)) {
          Fail("system", "must be a version \"major.minor[.patch]\"");
        }
        scene->system_text = ToUTF8Lossy(value.string);
      } else if (key == "trusted") {
        scene->trusted = Boolean(value, "trusted");
      } else if (key == "inputMonitoring") {
        scene->input_monitoring = Integer(value, "inputMonitoring");
      } else if (key == "onInputMonitoringRequest") {
        scene->on_input_monitoring_request = Integer(value, "onInputMonitoringRequest");
      } else if (key == "frontmost") {
        // Null is accepted and leaves the field as Scene made it, the same as leaving the key out.
        if (!value.is_null()) {
          if (!IsInteger(value)) Fail("frontmost", "must be an integer or null");
          scene->frontmost = static_cast<int32_t>(value.number);
        }
      } else if (key == "pasteboard") {
        scene->pasteboard = BuildPasteboard(value);
      } else if (key == "keyboardLayout") {
        scene->copy_key_code = KeyboardLayout(value);
        // The paste key is derived from the copy key, so the two belong to the same layout.
        scene->paste_key_code = PasteKey(scene->copy_key_code);
      } else if (key == "secureInput") {
        scene->secure_input = Boolean(value, "secureInput");
      } else if (key == "pointer") {
        if (!value.is_null()) {
          // The size is tested before the entries are read; the order of these tests keeps the
          // indexing in range.
          if (!value.is_array() || value.array.size() != 2 || !IsInteger(value.array[0]) ||
              !IsInteger(value.array[1])) {
            Fail("pointer", "must be an array [x, y] of integers, or null");
          }
          scene->pointer = std::make_pair(static_cast<int32_t>(value.array[0].number),
                                          static_cast<int32_t>(value.array[1].number));
        }
      } else if (key == "pasteboardAccess") {
        scene->pasteboard_access = PasteboardAccess(value);
      } else if (key == "applications") {
        if (!value.is_array()) Fail("applications", "must be an array");
        // Maps each pid to the index that first used it, so a repeat can name both places: if
        // entries 0 and 2 share a pid, the message is "applications[2].pid repeats
        // applications[0].pid".
        std::unordered_map<int32_t, size_t> seen;
        for (size_t i = 0; i < value.array.size(); ++i) {
          std::string path = "applications[" + std::to_string(i) + "]";
          auto app = BuildApplication(value.array[i], path);
          auto [it, fresh] = seen.emplace(app->pid, i);
          if (!fresh) {
            Fail(path + ".pid", "repeats applications[" + std::to_string(it->second) + "].pid");
          }
          // by_pid holds a plain pointer to an application that the vector owns. It is taken
          // before the move, which leaves `app` null, and stays good when the vector grows,
          // because only the unique_ptr moves.
          scene->by_pid.emplace(app->pid, app.get());
          scene->applications.push_back(std::move(app));
        }
      } else {
        throw SceneError("scene has an unknown field " + Quoted(FromUTF8(key)));
      }
    }
    return scene;
  }

  // Builds an answer outside a scene. Its place is made from `n`: with n = 3 it is "call:3", and
  // nodes inside it extend that name.
  std::unique_ptr<Answer> BuildInjected(const SceneValue& value, size_t n) {
    // An object that also has $error is let through here, and BuildAnswer then refuses the second
    // key as unknown. That way the message names the offending key.
    if (value.is_object() && (value.Find("$sequence") || value.Find("$hang")) &&
        !value.Find("$error")) {
      Fail("answer", "must not be a $sequence or a $hang: it answers one call");
    }
    return BuildAnswer(value, "answer", FromUTF8("call:" + std::to_string(n)));
  }

 private:
  // Callers rely on this not returning: after a failed check they go on to use the value without
  // an else, as BuildCopy does with `text`.
  [[noreturn]] static void Fail(const std::string& path, const std::string& what) {
    throw SceneError(path + " " + what);
  }

  // Numbers arrive as doubles, so 3.0 passes while 3.5 and 2147483648 do not. The range test must
  // come before any cast to int32_t, since converting a double outside the range is undefined.
  static bool IsInteger(const SceneValue& value) {
    return value.is_number() && std::isfinite(value.number) &&
           std::floor(value.number) == value.number &&
           value.number >= std::numeric_limits<int32_t>::min() &&
           value.number <= std::numeric_limits<int32_t>::max();
  }

  static int32_t Integer(const SceneValue& value, const std::string& path) {
    if (!IsInteger(value)) Fail(path, "must be an integer");
    return static_cast<int32_t>(value.number);
  }

  static bool Boolean(const SceneValue& value, const std::string& path) {
    if (!value.is_boolean()) Fail(path, "must be a boolean");
    return value.boolean;
  }

  // An empty result means null was given; an empty string is a value of its own.
  static std::optional<StringData> StringOrNull(const SceneValue& value,
                                                const std::string& path) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) Fail(path, "must be a string or null");
    return StringData::Of(value.string);
  }

  // "major.minor[.patch]", each a run of decimal digits.
  static bool ParseVersion(const std::u16string& text, Version* version) {
    // Parts not given stay 0, so "14.2" is read as 14, 2, 0.
    long parts[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    while (count < 3) {
      size_t start = i;
      long part = 0;
      // At most nine digits are taken per part, so the largest is 999999999 and cannot overflow a
      // long, even one of 32 bits.
      while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - start < 9) {
        part = part * 10 + (text[i] - u'0');
        ++i;
      }
      // Refuses a part with no digits, as in ".5" or "14.", and a part with a tenth digit still
      // waiting after the nine.
      if (i == start || (i < text.size() && text[i] >= u'0' && text[i] <= u'9')) return false;
      parts[count++] = part;
      if (i == text.size()) break;
      if (text[i] != u'.') return false;
      ++i;
    }
    if (i != text.size() || count < 2) return false;
    version->major = parts[0];
    version->minor = parts[1];
    version->patch = parts[2];
    return true;
  }

  // The key code that types "c" with Command held, by layout.
  static int32_t KeyboardLayout(const SceneValue& value) {
    // A layout added here with a new copy code needs a matching line in PasteKey, or its paste key
    // becomes -1.
    const std::pair<const char*, int32_t> layouts[] = {
        {"U.S.", 8}, {"Dvorak", 34}, {"Dvorak - QWERTY \u2318", 8}, {"none", -1}};
    if (value.is_string()) {
      for (const auto& [name, code] : layouts) {
        // The scene's strings are UTF-16, so each name is converted before the comparison, which
        // is exact and case-sensitive.
        if (value.string == FromUTF8(name)) return code;
      }
    }
    // Reached by an unknown name and by a value that is not a string. Fail does not return, so no
    // result is needed after it.
    Fail("keyboardLayout", "must be \"U.S.\", \"Dvorak\", \"Dvorak - QWERTY \u2318\" or \"none\"");
  }

  // The key that types "v" with Command held in the layout whose "c" is on
  // `copy_key`: V's own on U.S. (and Dvorak - QWERTY with Command), the
  // period's key on Dvorak.
  static int32_t PasteKey(int32_t copy_key) {
    if (copy_key == 8) return 9;
    if (copy_key == 34) return 47;
    return -1;
  }

  static int32_t PasteboardAccess(const SceneValue& value) {
    // The position in this list is the code that is stored: "default" is 0, "ask" 1, "allow" 2 and
    // "deny" 3, with -1 for null. Reordering the names would change the codes.
    const char* const behaviors[] = {"default", "ask", "allow", "deny"};
    if (value.is_null()) return -1;
    if (value.is_string()) {
      for (int32_t i = 0; i < 4; ++i) {
        if (value.string == FromUTF8(behaviors[i])) return i;
      }
    }
    Fail("pasteboardAccess", "must be null, \"default\", \"ask\", \"allow\" or \"deny\"");
  }

  // Zero and fractions such as 0.5 are allowed. Infinity and NaN are refused.
  static double Milliseconds(const SceneValue& value, const std::string& path) {
    if (!value.is_number() || !std::isfinite(value.number) || value.number < 0) {
      Fail(path, "must be a non-negative number");
    }
    return value.number;
  }

  // {changeCount, items: [{type: data}]}: each data string is its UTF-8 bytes.
  static Pasteboard BuildPasteboard(const SceneValue& value) {
    // Items keep their order in the array, and an empty array is accepted.
    if (!value.is_object()) Fail("pasteboard", "must be an object");
    Pasteboard pasteboard;
    for (const auto& [key, field] : value.object) {
      if (key == "changeCount") {
        pasteboard.change_count = Integer(field, "pasteboard.changeCount");
      } else if (key == "items") {
        if (!field.is_array()) Fail("pasteboard.items", "must be an array");
        for (size_t i = 0; i < field.array.size(); ++i) {
          const std::string at = "pasteboard.items[" + std::to_string(i) + "]";
          const SceneValue& item = field.array[i];
          if (!item.is_object()) Fail(at, "must be an object");
          // A list of pairs, so an item's types stay in the order in which the object gives them.
          PasteboardItem types;
          for (const auto& [type, data] : item.object) {
            if (data.is_null()) {
              types.emplace_back(type, std::nullopt);  // only promised
              continue;
            }
            if (!data.is_string()) Fail(at + "." + type, "must be a string or null");
            types.emplace_back(type, ToUTF8Lossy(data.string));
          }
          pasteboard.items.push_back(std::move(types));
        }
      } else {
        Fail("pasteboard", "has an unknown field " + Quoted(FromUTF8(key)));
      }
    }
    return pasteboard;
  }

  // Callers handle null themselves, where it means no copy action, so a null that came this far
  // would be refused.
  static CopyAction BuildCopy(const SceneValue& value, const std::string& path) {
    if (!value.is_object()) Fail(path, "must be an object or null");
    CopyAction copy;
    const SceneValue* text = value.Find("text");
    // The text is required and is checked before the loop, so its absence is reported ahead of a
    // mistake in another field.
    if (text == nullptr || !text->is_string()) Fail(path + ".text", "must be a string");
    copy.text = StringData::Of(text->string);
    for (const auto& [key, field] : value.object) {
      if (key == "text") {
        // Already read above; the branch keeps the key from being reported as unknown.
        continue;
      } else if (key == "latencyMs") {
        copy.latency_ms = Milliseconds(field, path + ".latencyMs");
      } else if (key == "frontmost") {
        // Null is stored by an explicit assignment, while a missing key leaves the field as
        // CopyAction made it.
        if (field.is_null()) {
          copy.frontmost = std::optional<int32_t>();
        } else {
          copy.frontmost = Integer(field, path + ".frontmost");
        }
      } else {
        Fail(path, "has an unknown field " + Quoted(FromUTF8(key)));
      }
    }
    return copy;
  }

  // Unlike a copy action, this has no required field: an empty object gives a PasteAction with its
  // defaults.
  static PasteAction BuildPaste(const SceneValue& value, const std::string& path) {
    if (!value.is_object()) Fail(path, "must be an object or null");
    PasteAction paste;
    for (const auto& [key, field] : value.object) {
      if (key == "latencyMs") {
        paste.latency_ms = Milliseconds(field, path + ".latencyMs");
      } else if (key == "frontmost") {
        // Null is assigned explicitly here too, and a missing key assigns nothing.
        if (field.is_null()) {
          paste.frontmost = std::optional<int32_t>();
        } else {
          paste.frontmost = Integer(field, path + ".frontmost");
        }
      } else if (key == "keys") {
        paste.keys = Boolean(field, path + ".keys");
      } else {
        Fail(path, "has an unknown field " + Quoted(FromUTF8(key)));
      }
    }
    return paste;
  }

  std::unique_ptr<Application> BuildApplication(const SceneValue& value,
                                                 const std::string& path) {
    if (!value.is_object()) Fail(path, "must be an object");
    auto app = std::make_unique<Application>();
    // The pid is read before the other fields because the root's name comes from it, and the
    // places of all attributes below start with that name.
    const SceneValue* pid = value.Find("pid");
    if (pid == nullptr) Fail(path + ".pid", "is required");
    app->pid = Integer(*pid, path + ".pid");
    // For pid 42 the root is "app:42", and its attribute AXTitle then has the place
    // "app:42/AXTitle".
    app->root.name = FromUTF8("app:" + std::to_string(app->pid));
    for (const auto& [key, field] : value.object) {
      std::string at = path + "." + key;
      if (key == "pid") {
        continue;
      } else if (key == "executable") {
        if (auto executable = StringOrNull(field, at)) {
          const std::u16string& whole = executable->utf16;
          // Only the part after the last slash is kept: "/bin/tool" gives "tool", and a name
          // without a slash is kept whole. Null leaves the name unset.
          size_t slash = whole.find_last_of(u'/');
          app->executable_name = StringData::Of(
              slash == std::u16string::npos ? whole : whole.substr(slash + 1));
        }
      } else if (key == "bundleIdentifier") {
        app->bundle_identifier = StringOrNull(field, at);
      } else if (key == "running") {
        app->running = Boolean(field, at);
      } else if (key == "element") {
        app->has_element = Boolean(field, at);
      } else if (key == "latencyMs") {
        if (!field.is_number() || !std::isfinite(field.number) || field.number < 0) {
          Fail(at, "must be a non-negative number");
        }
        app->latency_ms = field.number;
      } else if (key == "asleepUntil") {
        if (!field.is_string()) Fail(at, "must be a string");
        // Only the type is checked here; the text is stored without being interpreted.
        app->asleep_until = ToUTF8Lossy(field.string);
      } else if (key == "writes") {
        if (!field.is_object()) Fail(at, "must be an object");
        for (const auto& [attribute, code] : field.object) {
          app->writes.emplace_back(attribute, Integer(code, at + "." + attribute));
        }
        // Sorted after all entries are in, so the order is by attribute name and does not depend
        // on how the scene was written.
        std::sort(app->writes.begin(), app->writes.end());
      } else if (key == "copy") {
        // Null means the same as leaving the key out: the application gets no copy action.
        if (!field.is_null()) app->copy = BuildCopy(field, at);
      } else if (key == "paste") {
        if (!field.is_null()) app->paste = BuildPaste(field, at);
      } else if (key == "frameworks") {
        if (!field.is_array()) Fail(at, "must be an array of strings");
        for (size_t i = 0; i < field.array.size(); ++i) {
          if (!field.array[i].is_string()) Fail(at + "[" + std::to_string(i) + "]", "must be a string");
          app->frameworks.push_back(ToUTF8Lossy(field.array[i].string));
        }
      } else if (key == "attributes") {
        if (!field.is_object()) Fail(at, "must be an object");
        // Any attribute name is accepted on the root, while BuildElement takes only keys that
        // start with "AX".
        for (const auto& [attribute, answer] : field.object) {
          AddAttribute(&app->root, attribute, answer, at + "." + attribute);
        }
        SortAttributes(&app->root);
      } else {
        Fail(path, "has an unknown field " + Quoted(FromUTF8(key)));
      }
    }
    return app;
  }

  // Appends without sorting. The caller runs SortAttributes once after its last attribute.
  void AddAttribute(Element* element, const std::string& attribute, const SceneValue& value,
                    const std::string& path) {
    // The place builds on the element's name, so the name must be final before attributes are
    // added.
    std::u16string place = element->name + u"/" + FromUTF8(attribute);
    element->attributes.emplace_back(attribute, BuildAnswer(value, path, place));
  }

  static void SortAttributes(Element* element) {
    // Compares names only. The second member is a unique_ptr, and comparing whole pairs could
    // bring memory addresses into the order.
    std::sort(element->attributes.begin(), element->attributes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // One key starting with '$' is enough to make an object a special form; without such a key it is
  // an element.
  static bool HasDollarKey(const SceneValue& value) {
    for (const auto& member : value.object) {
      if (!member.first.empty() && member.first[0] == '$') return true;
    }
    return false;
  }

  // An answer of any form, under an attribute or inside a $sequence / $then.
  std::unique_ptr<Answer> BuildAnswer(const SceneValue& value, const std::string& path,
                                      const std::u16string& place) {
    // Values without a special form go to BuildPlain, so a null here becomes an answer of form
    // kNull and not a missing node, as it would in BuildValueOrNull.
    if (!value.is_object() || !HasDollarKey(value)) return BuildPlain(value, path, place);
    auto answer = std::make_unique<Answer>();
    answer->path = place;
    // form_key is the key that chose the form and extra_key the one companion it allows. Both stay
    // null when no known form is found.
    const char* form_key = nullptr;
    const char* extra_key = nullptr;
    // The first match wins, but forms cannot be combined: a second form key in the same object is
    // refused by the loop below.
    if (value.Find("$error")) {
      answer->form = Form::kError, form_key = "$error", extra_key = "$leaves";
    } else if (value.Find("$hang")) {
      answer->form = Form::kHang, form_key = "$hang", extra_key = "$then";
    } else if (value.Find("$sequence")) {
      answer->form = Form::kSequence, form_key = "$sequence";
    } else if (value.Find("$range")) {
      answer->form = Form::kRange, form_key = "$range";
    } else if (value.Find("$rect")) {
      // No shape is set, so $rect relies on the default shape of Answer. $point, $size and
      // $cfrange share the form and differ only in shape.
      answer->form = Form::kRect, form_key = "$rect";
    } else if (value.Find("$point")) {
      answer->form = Form::kRect, answer->shape = Shape::kPoint, form_key = "$point";
    } else if (value.Find("$size")) {
      answer->form = Form::kRect, answer->shape = Shape::kSize, form_key = "$size";
    } else if (value.Find("$cfrange")) {
      answer->form = Form::kRect, answer->shape = Shape::kRange, form_key = "$cfrange";
    }
    // With form_key null every member fails here, and there is at least one, since HasDollarKey
    // found it. An object such as {"$other": 1} therefore never reaches the lookup below with a
    // null key.
    for (const auto& member : value.object) {
      if ((form_key && member.first == form_key) || (extra_key && member.first == extra_key)) {
        continue;
      }
      Fail(path, "has an unknown key " + member.first);
    }
    const SceneValue& field = *value.Find(form_key);
    switch (answer->form) {
      case Form::kError: {
        answer->code = Integer(field, path + ".$error");
        // What the error leaves behind is optional. Both a missing $leaves and a null one end with
        // no next answer.
        if (const SceneValue* leaves = value.Find("$leaves")) {
          answer->next = BuildValueOrNull(*leaves, path + ".$leaves", place + u"$leaves");
        }
        break;
      }
      case Form::kHang: {
        // False is refused too: a call that does not hang is written as its plain answer.
        if (!field.is_boolean() || !field.boolean) Fail(path + ".$hang", "must be true");
        const SceneValue* then = value.Find("$then");
        // What follows the hang may be of any form, even another hang or a sequence. Without $then
        // it is the plain answer of a default SceneValue, so `next` is set either way.
        answer->next = then ? BuildAnswer(*then, path + ".$then", place + u"$then")
                            : BuildPlain(SceneValue(), path + ".$then", place + u"$then");
        break;
      }
      case Form::kSequence: {
        if (!field.is_array() || field.array.empty()) {
          Fail(path + ".$sequence", "must be a non-empty array");
        }
        for (size_t i = 0; i < field.array.size(); ++i) {
          std::string index = "[" + std::to_string(i) + "]";
          // Entries are full answers, so a sequence may hold errors, hangs and further sequences.
          // The second entry under "app:42/AXValue" has the place "app:42/AXValue$sequence[1]".
          answer->entries.push_back(BuildAnswer(field.array[i], path + ".$sequence" + index,
                                                place + u"$sequence" + FromUTF8(index)));
        }
        break;
      }
      case Form::kRect: {
        const std::string key = path + "." + form_key;
        // A rectangle has four numbers and the other three shapes two. The exact size is required,
        // so the loop below fills a known number of slots in `rect`.
        const size_t count = answer->shape == Shape::kRect ? 4 : 2;
        if (!field.is_array() || field.array.size() != count) {
          Fail(key, answer->shape == Shape::kRect    ? "must be an array [x, y, width, height]"
                    : answer->shape == Shape::kPoint ? "must be an array [x, y]"
                    : answer->shape == Shape::kSize  ? "must be an array [width, height]"
                                                     : "must be an array [location, length]");
        }
        for (size_t i = 0; i < count; ++i) {
          const SceneValue& number = field.array[i];
          if (!number.is_number() || !std::isfinite(number.number)) {
            Fail(key + "[" + std::to_string(i) + "]", "must be a finite number");
          }
          // Only $cfrange is limited to whole numbers from 0: [3, 5] passes, while [3.5, 1] and
          // [-1, 2] do not. Points, sizes and rectangles may hold fractions and negative numbers.
          if (answer->shape == Shape::kRange &&
              (std::floor(number.number) != number.number || number.number < 0)) {
            Fail(key + "[" + std::to_string(i) + "]", "must be a whole number from 0");
          }
          answer->rect[i] = number.number;
        }
        answer->text = StringData::Of(u"rect");
        break;
      }
      default:
        // Of the forms chosen above, only $range comes here; its string is kept as the answer's
        // text.
        if (!field.is_string()) Fail(path + ".$range", "must be a string");
        answer->form = Form::kRange;
        answer->text = StringData::Of(field.string);
        break;
    }
    return answer;
  }

  // A value that an array entry or $leaves may hold: the plain forms or a
  // $range; null gives no answer node (an absent entry, nothing left).
  std::unique_ptr<Answer> BuildValueOrNull(const SceneValue& value, const std::string& path,
                                           const std::u16string& place) {
    if (value.is_null()) return nullptr;
    if (value.is_object() && HasDollarKey(value)) {
      // Built first and judged by its form afterwards, so a mistake inside the object is reported
      // before the form itself is refused.
      auto answer = BuildAnswer(value, path, place);
      // $error, $hang and $sequence describe how a call goes and not a value, so they cannot stand
      // inside an array or as what an error leaves.
      if (answer->form != Form::kRange && answer->form != Form::kRect) {
        Fail(path, "must be a string, number, boolean, element, array, $range or null");
      }
      return answer;
    }
    return BuildPlain(value, path, place);
  }

  // A string, number, boolean, null, array or element (an object without $ keys).
  std::unique_ptr<Answer> BuildPlain(const SceneValue& value, const std::string& path,
                                     const std::u16string& place) {
    // The node's path is its place in the scene, not the `path` argument, which serves only error
    // messages.
    auto answer = std::make_unique<Answer>();
    answer->path = place;
    switch (value.type) {
      case SceneValue::Type::kNull:
        answer->form = Form::kNull;
        break;
      case SceneValue::Type::kBoolean:
        answer->form = Form::kBoolean;
        answer->boolean = value.boolean;
        break;
      case SceneValue::Type::kNumber:
        answer->form = Form::kNumber;
        answer->number = value.number;
        // The value's string is kept beside the double, so the answer carries both.
        answer->text = StringData::Of(value.string);
        break;
      case SceneValue::Type::kString:
        answer->form = Form::kString;
        answer->text = StringData::Of(value.string);
        break;
      case SceneValue::Type::kArray:
        answer->form = Form::kArray;
        for (size_t i = 0; i < value.array.size(); ++i) {
          std::string index = "[" + std::to_string(i) + "]";
          // A null entry is stored as a null pointer, so the positions of later entries are kept:
          // ["a", null, "b"] gives three entries, the middle one empty.
          answer->entries.push_back(
              BuildValueOrNull(value.array[i], path + index, place + FromUTF8(index)));
        }
        break;
      case SceneValue::Type::kObject:
        answer->form = Form::kElement;
        // Elements, attributes and answers build each other in turn, so the scene can nest as
        // deeply as its value does.
        answer->element = BuildElement(value, path, place);
        break;
    }
    return answer;
  }

  std::unique_ptr<Element> BuildElement(const SceneValue& value, const std::string& path,
                                        const std::u16string& place) {
    auto element = std::make_unique<Element>();
    // The place is the default name. An `id` replaces it, and attributes below then start from the
    // id: with "field", AXValue has the place "field/AXValue" wherever the element stands.
    element->name = place;
    if (const SceneValue* id = value.Find("id")) {
      if (!id->is_string()) Fail(path + ".id", "must be a string");
      element->name = id->string;
    }
    if (const SceneValue* copies = value.Find("copies")) {
      element->copies = Boolean(*copies, path + ".copies");
    }
    if (const SceneValue* pastes = value.Find("pastes")) {
      element->pastes = Boolean(*pastes, path + ".pastes");
    }
    if (const SceneValue* settable = value.Find("settable")) {
      if (!settable->is_object()) Fail(path + ".settable", "must be an object");
      // Settable flags are kept apart from the attributes, so one may be given for an attribute
      // that has no answer here.
      for (const auto& [attribute, answer] : settable->object) {
        element->settable.emplace_back(attribute, Boolean(answer, path + ".settable." + attribute));
      }
      std::sort(element->settable.begin(), element->settable.end());
    }
    if (const SceneValue* writes = value.Find("writes")) {
      if (!writes->is_object()) Fail(path + ".writes", "must be an object");
      for (const auto& [attribute, code] : writes->object) {
        element->writes.emplace_back(attribute, Integer(code, path + ".writes." + attribute));
      }
      std::sort(element->writes.begin(), element->writes.end());
    }
    for (const auto& [key, answer] : value.object) {
      // Runs after the id is read, because AddAttribute builds places from the name. compare looks
      // at no more than two characters and copes with shorter keys.
      if (key.compare(0, 2, "AX") == 0) AddAttribute(element.get(), key, answer, path + "." + key);
    }
    // Nested elements get the same ordering by name as an application's root.
    SortAttributes(element.get());
    return element;
  }
};

}  // namespace

// The builder has no data members, so a temporary one is enough for each call.
std::shared_ptr<Scene> BuildScene(const SceneValue& root) { return SceneBuilder().Build(root); }

std::unique_ptr<Answer> BuildInjected(const SceneValue& value, size_t n) {
  return SceneBuilder().BuildInjected(value, n);
}

}  // namespace simulated
}  // namespace selection
