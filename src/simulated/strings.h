// The simulated desktop's strings: a platform string with its UTF-16 and
// UTF-8 forms, the conversions between the two, and a string as messages
// quote it.
#ifndef SELECTION_SIMULATED_STRINGS_H_
#define SELECTION_SIMULATED_STRINGS_H_

#include <string>
#include <string_view>

namespace selection {
namespace simulated {

// A platform string: its UTF-16 text and, when it has one, its UTF-8 form.
struct StringData {
  std::u16string utf16;
  std::string utf8;  // empty when it has none
  bool has_utf8 = false;

  static StringData Of(std::u16string text);
};

// UTF-16 → UTF-8, each lone surrogate as U+FFFD.
std::string ToUTF8Lossy(std::u16string_view text);
// UTF-8 → UTF-16; an invalid byte sequence becomes U+FFFD.
std::u16string FromUTF8(std::string_view text);

// `text` in double quotes, for a message: `"` and `\` escaped, control
// characters and lone surrogates as \uXXXX (lowercase), as a script string
// literal shows them, the rest as UTF-8.
std::string Quoted(std::u16string_view text);

}  // namespace simulated
}  // namespace selection

#endif  // SELECTION_SIMULATED_STRINGS_H_
