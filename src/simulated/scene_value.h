// A scene, or one injected answer, as plain data the way a script object
// holds it: null, booleans, numbers, UTF-16 strings (so that a lone surrogate
// or a NUL survives), arrays, and objects with their keys in order.
#ifndef SELECTION_SIMULATED_SCENE_VALUE_H_
#define SELECTION_SIMULATED_SCENE_VALUE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selection {
namespace simulated {

struct SceneValue {
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };

  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  // kString: the string. kNumber: the number as a script writes it
  // (String(number)), which names it in call records and faults.
  std::u16string string;
  std::vector<SceneValue> array;
  // Members in order. Keys are UTF-8 (a lone surrogate in a key is U+FFFD).
  std::vector<std::pair<std::string, SceneValue>> object;

  bool is_null() const { return type == Type::kNull; }
  bool is_boolean() const { return type == Type::kBoolean; }
  bool is_number() const { return type == Type::kNumber; }
  bool is_string() const { return type == Type::kString; }
  bool is_array() const { return type == Type::kArray; }
  bool is_object() const { return type == Type::kObject; }

  // The member under `key`, or null when this is not an object or has none.
  const SceneValue* Find(std::string_view key) const {
    for (const auto& member : object) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
};

}  // namespace simulated
}  // namespace selection

#endif  // SELECTION_SIMULATED_SCENE_VALUE_H_
