// UTF-16 to UTF-8 as every encoder does it: each unpaired surrogate becomes
// U+FFFD. Shared by the backend (for a platform string without a UTF-8 form)
// and the simulated desktop.
#ifndef SELECTION_UTF8_H_
#define SELECTION_UTF8_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace selection {

// Appends the UTF-8 form of `text` to `out`. Returns false when `text` had an
// unpaired surrogate, which is written as U+FFFD.
inline bool AppendUTF8(std::u16string_view text, std::string* out) {
  bool whole = true;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
      } else {
        c = 0xFFFD;
        whole = false;
      }
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return whole;
}

}  // namespace selection

#endif  // SELECTION_UTF8_H_
