/*
 * Converts strings between UTF-16 and UTF-8 and quotes them for messages. AppendUTF8 returns false
 * for a lone surrogate: StringData::Of then drops the UTF-8 form, while ToUTF8Lossy ignores the
 * result and keeps the U+FFFD. FromUTF8 calls DecodeUTF8 in a loop that ends because the index
 * advances on failure too. Quoted escapes lone surrogates before AppendUTF8 could replace them.
 */
#include "simulated/strings.h"

#include <cstdint>
#include <utility>

#include "utf8.h"

namespace selection {
namespace simulated {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes one UTF-8 sequence at text[*i]; returns false for an invalid one
// (overlong forms, surrogates and values past U+10FFFF included), leaving *i
// past its first byte.
bool DecodeUTF8(std::string_view text, size_t* i, uint32_t* cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const size_t start = *i;
  // The caller must ensure *i < text.size(), since this read comes before any bounds check.
  const unsigned char lead = byte(start);
  ++*i;
  if (lead < 0x80) {
    *cp = lead;
    return true;
  }
  int extra;
  uint32_t value;
  uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // start + extra is the index of the last byte needed, so a sequence cut off by the end of the
  // text fails here.
  if (start + extra >= text.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = byte(start + k);
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | (c & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below the minimum of 0x800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *i = start + extra + 1;
  *cp = value;
  return true;
}

}  // namespace

StringData StringData::Of(std::u16string text) {
  StringData data;
  data.has_utf8 = AppendUTF8(text, &data.utf8);
  // On failure the buffer already holds text with U+FFFD in it, so it is emptied to keep utf8
  // empty whenever has_utf8 is false.
  if (!data.has_utf8) data.utf8.clear();
  data.utf16 = std::move(text);
  return data;
}

std::string ToUTF8Lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUTF8(text, &out);
  return out;
}

std::u16string FromUTF8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    if (!DecodeUTF8(text, &i, &cp)) {
      // Decoding resumes one byte after the failed lead, so a truncated E2 82 gives two U+FFFD.
      out.push_back(kReplacement);
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // For U+1F600 the offset is 0xF600, giving D83D and then DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string Quoted(std::u16string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t plain = 0;  // where the run of text copied as it is starts
  const auto flush = [&](size_t end) {
    AppendUTF8(text.substr(plain, end - plain), &out);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) {
      ++i;
      continue;
    }
    const char* escape = nullptr;
    switch (c) {
      case u'"': escape = "\\\""; break;
      case u'\\': escape = "\\\\"; break;
      case u'\b': escape = "\\b"; break;
      case u'\f': escape = "\\f"; break;
      case u'\n': escape = "\\n"; break;
      case u'\r': escape = "\\r"; break;
      case u'\t': escape = "\\t"; break;
      default:
        // This continues the for loop, leaving the character in the pending run.
        if (c >= 0x20 && !IsSurrogate(c)) continue;
    }
    flush(i);
    plain = i + 1;
    if (escape) {
      out.append(escape);
    } else {
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  flush(text.size());
  out.push_back('"');
  return out;
}

}  // namespace simulated
}  // namespace selection
