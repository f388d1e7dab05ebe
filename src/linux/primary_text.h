// The text of a primary selection as its owner sent it, as UTF-8: X's
// STRING is Latin-1; UTF8_STRING and text/plain;charset=utf-8 may be
// anything, and what is not UTF-8 is mended (U+FFFD for each bad byte run).
#ifndef SELECTION_LINUX_PRIMARY_TEXT_H_
#define SELECTION_LINUX_PRIMARY_TEXT_H_

#include <glib.h>

#include <string>

namespace selection {
namespace linux_backend {

inline std::string FromLatin1(const std::string& latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

inline std::string ValidUtf8(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_PRIMARY_TEXT_H_
