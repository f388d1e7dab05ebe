// One platform operation as the call log keeps it: its op and then its fields,
// in order, each null, a boolean, an integer or a UTF-16 string.
#ifndef SELECTION_SIMULATED_CALL_RECORD_H_
#define SELECTION_SIMULATED_CALL_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selection {
namespace simulated {

struct CallRecord {
  struct Field {
    enum class Type : uint8_t { kNull, kBoolean, kInteger, kString };

    const char* name;  // a constant of the simulated desktop
    Type type;
    int64_t integer;      // kInteger; kBoolean: 0 or 1
    std::u16string text;  // kString
  };

  const char* op = nullptr;  // a constant of the simulated desktop
  std::vector<Field> fields;

  explicit CallRecord(const char* op_name = nullptr) : op(op_name) { fields.reserve(5); }

  CallRecord& Null(const char* name) { return Add(name, Field::Type::kNull, 0, {}); }
  CallRecord& Bool(const char* name, bool value) {
    return Add(name, Field::Type::kBoolean, value ? 1 : 0, {});
  }
  CallRecord& Int(const char* name, int64_t value) {
    return Add(name, Field::Type::kInteger, value, {});
  }
  CallRecord& Text(const char* name, std::u16string value) {
    return Add(name, Field::Type::kString, 0, std::move(value));
  }

  // The field `name`, or null when the record has none.
  const Field* Find(std::string_view name) const {
    for (const Field& field : fields) {
      if (name == field.name) return &field;
    }
    return nullptr;
  }

 private:
  CallRecord& Add(const char* name, Field::Type type, int64_t integer, std::u16string text) {
    fields.push_back(Field{name, type, integer, std::move(text)});
    return *this;
  }
};

}  // namespace simulated
}  // namespace selection

#endif  // SELECTION_SIMULATED_CALL_RECORD_H_
