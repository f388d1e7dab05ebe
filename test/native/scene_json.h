// Scenes and call records of the native tests, written as JSON text through
// nlohmann::json: a scene's JSON becomes the desktop's SceneValue (with
// SetString for the strings JSON text cannot hold, such as a lone surrogate),
// and a call record becomes compact JSON text for comparison.
#ifndef SELECTION_TEST_SCENE_JSON_H_
#define SELECTION_TEST_SCENE_JSON_H_

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulated/desktop.h"
#include "simulated/strings.h"

namespace scenes {

using Json = nlohmann::ordered_json;
using selection::simulated::CallRecord;
using selection::simulated::SceneValue;

inline SceneValue FromJson(const Json& json) {
  SceneValue value;
  switch (json.type()) {
    case Json::value_t::null:
      break;
    case Json::value_t::boolean:
      value.type = SceneValue::Type::kBoolean;
      value.boolean = json.get<bool>();
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      value.type = SceneValue::Type::kNumber;
      value.number = json.get<double>();
      value.string = selection::simulated::FromUTF8(json.dump());
      break;
    case Json::value_t::string:
      value.type = SceneValue::Type::kString;
      value.string = selection::simulated::FromUTF8(json.get<std::string>());
      break;
    case Json::value_t::array:
      value.type = SceneValue::Type::kArray;
      for (const Json& entry : json) value.array.push_back(FromJson(entry));
      break;
    case Json::value_t::object:
      value.type = SceneValue::Type::kObject;
      for (const auto& [key, member] : json.items()) value.object.emplace_back(key, FromJson(member));
      break;
    default:
      throw std::invalid_argument("no scene value for " + json.dump());
  }
  return value;
}

inline SceneValue Parse(const std::string& text) { return FromJson(Json::parse(text)); }

// Sets the string at `pointer` (a JSON pointer such as
// "/applications/0/bundleIdentifier", whose place must exist) to `text`.
inline SceneValue SetString(SceneValue root, const std::string& pointer, std::u16string text) {
  std::vector<std::string> tokens;
  for (Json::json_pointer at(pointer); !at.empty(); at = at.parent_pointer()) {
    tokens.insert(tokens.begin(), at.back());
  }
  SceneValue* at = &root;
  for (const std::string& token : tokens) {
    if (at->is_array()) {
      at = &at->array.at(std::stoul(token));
      continue;
    }
    SceneValue* member = nullptr;
    for (auto& [key, value] : at->object) {
      if (key == token) member = &value;
    }
    if (member == nullptr) throw std::invalid_argument("no " + pointer);
    at = member;
  }
  at->type = SceneValue::Type::kString;
  at->string = std::move(text);
  return root;
}

// A record as compact JSON text, its fields in order: a string without a
// UTF-8 form shows U+FFFD in place of each lone surrogate.
inline std::string Render(const CallRecord& record) {
  Json json = Json::object();
  json["op"] = record.op;
  for (const CallRecord::Field& field : record.fields) {
    Json& value = json[field.name];
    switch (field.type) {
      case CallRecord::Field::Type::kNull:
        value = nullptr;
        break;
      case CallRecord::Field::Type::kBoolean:
        value = field.integer != 0;
        break;
      case CallRecord::Field::Type::kInteger:
        value = field.integer;
        break;
      case CallRecord::Field::Type::kString:
        value = selection::simulated::ToUTF8Lossy(field.text);
        break;
    }
  }
  return json.dump();
}

inline std::vector<std::string> Render(const std::vector<CallRecord>& records) {
  std::vector<std::string> texts;
  for (const CallRecord& record : records) texts.push_back(Render(record));
  return texts;
}

// The desktop's own calls, with scenes and answers as JSON text and records
// rendered.
inline void Load(const std::string& scene) { selection::simulated::Load(Parse(scene)); }
inline void Inject(size_t n, const std::string& answer) {
  selection::simulated::Inject(n, Parse(answer));
}
inline std::vector<std::string> Calls() { return Render(selection::simulated::Calls()); }

}  // namespace scenes

#endif  // SELECTION_TEST_SCENE_JSON_H_
