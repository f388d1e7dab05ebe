// A small JSON reader and string writer for the simulated desktop's scenes and
// call records. Strings are kept as UTF-16, the way JavaScript holds them, so
// that a lone surrogate or a NUL read from a scene survives unchanged.
#ifndef SELECTION_SIMULATED_JSON_H_
#define SELECTION_SIMULATED_JSON_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selection {
namespace simulated {
namespace json {

struct Value {
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };

  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::u16string string;
  std::vector<Value> array;
  // Members in the order of their first appearance; a repeated key keeps its
  // first place and its last value, as JavaScript's JSON.parse does. Keys are
  // UTF-8 (a lone surrogate in a key becomes U+FFFD).
  std::vector<std::pair<std::string, Value>> object;

  bool is_null() const { return type == Type::kNull; }
  bool is_boolean() const { return type == Type::kBoolean; }
  bool is_number() const { return type == Type::kNumber; }
  bool is_string() const { return type == Type::kString; }
  bool is_array() const { return type == Type::kArray; }
  bool is_object() const { return type == Type::kObject; }

  // The member under `key`, or null when this is not an object or has none.
  const Value* Find(std::string_view key) const;
};

// Parses one JSON text. Throws SceneError("scene is not valid JSON: ...").
Value Parse(std::string_view text);

// UTF-16 → UTF-8. Returns false (and U+FFFD in place of each lone surrogate)
// when the text has no UTF-8 form.
bool ToUTF8(std::u16string_view text, std::string* out);
std::string ToUTF8Lossy(std::u16string_view text);
// UTF-8 → UTF-16; an invalid byte sequence becomes U+FFFD.
std::u16string FromUTF8(std::string_view text);

// Appends `text` as a JSON string literal: `"` `\` and control characters
// escaped, other characters as UTF-8, a lone surrogate as a \udXXX escape.
void AppendQuoted(std::string* out, std::u16string_view text);
// The same for UTF-8 text (decoded first, so invalid bytes become U+FFFD).
void AppendQuotedUTF8(std::string* out, std::string_view text);
std::string Quote(std::u16string_view text);

// A number as JavaScript prints it: integers without a fraction, otherwise
// the shortest form that reads back the same.
std::string NumberText(double number);

}  // namespace json
}  // namespace simulated
}  // namespace selection

#endif  // SELECTION_SIMULATED_JSON_H_
