/*
 * Turns JSON text into a tree of Value nodes, converts strings between UTF-8 and UTF-16, and
 * prints strings and numbers the way JavaScript does. Parse runs one recursive-descent Parser,
 * whose steps share the offset pos_: each leaves it just past what it consumed, so the next can
 * start there. A syntax error throws SceneError with that offset, so no half-built tree reaches
 * the caller. The parser refuses invalid UTF-8, while the free conversion functions put U+FFFD in
 * its place and go on.
 */
#include "simulated/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "simulated/desktop.h"

namespace selection {
namespace simulated {
namespace json {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// ParseValue recurses once per nested array or object, so this bounds the stack a scene can use.
// The outermost value has depth 0; depth 512 still parses and 513 fails.
constexpr int kMaxDepth = 512;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Picks one to four bytes by the size of cp, with six bits in each byte after the lead: U+20AC
// gives 0xE2 0x82 0xAC. Surrogates and values past U+10FFFF aren't checked here, so callers must
// have dealt with them.
void AppendUTF8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUTF16(std::u16string* out, uint32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 becomes 0xF600 here; its upper ten bits give 0xD83D and its lower ten 0xDE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one UTF-8 sequence at text[*i]; returns false for an invalid one
// (overlong forms, surrogates and values past U+10FFFF included), leaving *i
// past its first byte.
bool DecodeUTF8(std::string_view text, size_t* i, uint32_t* cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(*i);
  size_t start = *i;
  // Stepping on before any check means that a failed decode still consumes a byte, without which
  // the loop in FromUTF8 would never end on bad input.
  ++*i;
  if (lead < 0x80) {
    *cp = lead;
    return true;
  }
  int extra;
  uint32_t value;
  uint32_t min;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only values past
  // U+10FFFF, so they are refused together with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // The last continuation byte sits at start + extra, so a sequence cut off by the end of the text
  // is refused before the loop could read past it.
  if (start + extra >= text.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    unsigned char c = byte(start + k);
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | (c & 0x3F);
  }
  // Some bad forms pass the lead-byte ranges and show only in the finished value: 0xE0 0x80 0x80
  // gives 0, below the minimum of 0x800, and 0xED 0xA0 0x80 gives the surrogate 0xD800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  *i = start + extra + 1;
  *cp = value;
  return true;
}

// Keeps a view of the text, not a copy, so the text must outlive the parser. ParseValue expects
// pos_ on the first character of the value; skipping the space around it is the caller's part.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Value ParseDocument() {
    SkipSpace();
    Value value = ParseValue(0);
    SkipSpace();
    // Without this check the text 1 2 would yield 1 and silently lose the rest.
    if (pos_ != text_.size()) Fail("unexpected text after the value");
    return value;
  }

 private:
  // Reports pos_ as it stands, in bytes; ParseString and ParseNumber therefore move it back before
  // some failures, so that it names where the bad part begins.
  [[noreturn]] void Fail(const std::string& what) {
    throw SceneError("scene is not valid JSON: " + what + " at offset " +
                     std::to_string(pos_));
  }

  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word simply compares unequal. What follows
    // the word isn't looked at: truex passes here and fails in the caller.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Value ParseValue(int depth) {
    if (depth > kMaxDepth) Fail("nesting deeper than " + std::to_string(kMaxDepth));
    if (pos_ >= text_.size()) Fail("unexpected end");
    Value value;
    char c = text_[pos_];
    switch (c) {
      case '{':
        ParseObject(&value, depth);
        break;
      case '[':
        ParseArray(&value, depth);
        break;
      case '"':
        value.type = Value::Type::kString;
        value.string = ParseString();
        break;
      case 't':
        if (!Literal("true")) Fail("unexpected character");
        value.type = Value::Type::kBoolean;
        value.boolean = true;
        break;
      case 'f':
        if (!Literal("false")) Fail("unexpected character");
        value.type = Value::Type::kBoolean;
        break;
      case 'n':
        if (!Literal("null")) Fail("unexpected character");
        // A fresh Value already has type kNull, so consuming the word is enough.
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          value.type = Value::Type::kNumber;
          value.number = ParseNumber();
        } else {
          Fail("unexpected character");
        }
    }
    return value;
  }

  void ParseObject(Value* value, int depth) {
    value->type = Value::Type::kObject;
    ++pos_;  // {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return;
    }
    // Maps a key to its place in the member list, so that finding a repeated key takes no scan of
    // the members read so far.
    std::unordered_map<std::string, size_t> index;
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') Fail("expected a key");
      std::string key = ToUTF8Lossy(ParseString());
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') Fail("expected ':'");
      ++pos_;
      SkipSpace();
      Value member = ParseValue(depth + 1);
      auto found = index.find(key);
      if (found != index.end()) {
        // An object with a as 1, b as 2 and then a as 3 ends as a 3, b 2.
        value->object[found->second].second = std::move(member);
      } else {
        // The size before the append is the place the member will get. The key is copied here,
        // before the next line moves it away.
        index.emplace(key, value->object.size());
        value->object.emplace_back(std::move(key), std::move(member));
      }
      SkipSpace();
      if (pos_ >= text_.size()) Fail("unexpected end");
      if (text_[pos_] == ',') {
        ++pos_;
        // Another key must follow a comma, so a trailing comma before the closing brace fails.
        continue;
      }
      if (text_[pos_] == '}') {
        ++pos_;
        return;
      }
      Fail("expected ',' or '}'");
    }
  }

  void ParseArray(Value* value, int depth) {
    value->type = Value::Type::kArray;
    ++pos_;  // [
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      SkipSpace();
      value->array.push_back(ParseValue(depth + 1));
      SkipSpace();
      if (pos_ >= text_.size()) Fail("unexpected end");
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        return;
      }
      Fail("expected ',' or ']'");
    }
  }

  int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::u16string ParseString() {
    ++pos_;  // opening quote
    std::u16string out;
    for (;;) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) Fail("control character in a string");
      if (c == '\\') {
        if (pos_ + 1 >= text_.size()) Fail("unterminated string");
        char e = text_[pos_ + 1];
        pos_ += 2;
        switch (e) {
          case '"': out.push_back(u'"'); break;
          case '\\': out.push_back(u'\\'); break;
          case '/': out.push_back(u'/'); break;
          case 'b': out.push_back(u'\b'); break;
          case 'f': out.push_back(u'\f'); break;
          case 'n': out.push_back(u'\n'); break;
          case 'r': out.push_back(u'\r'); break;
          case 't': out.push_back(u'\t'); break;
          case 'u': {
            // pos_ already stands on the first hex digit; all four must lie in the text before the
            // loop reads them.
            if (pos_ + 4 > text_.size()) Fail("bad \\u escape");
            unsigned unit = 0;
            for (int k = 0; k < 4; ++k) {
              int d = HexDigit(text_[pos_ + k]);
              if (d < 0) Fail("bad \\u escape");
              unit = unit * 16 + static_cast<unsigned>(d);
            }
            pos_ += 4;
            out.push_back(static_cast<char16_t>(unit));
            break;
          }
          default:
            // Back to the backslash, so that the error offset names it.
            pos_ -= 2;
            Fail("bad escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(c);
        ++pos_;
        continue;
      }
      uint32_t cp;
      size_t at = pos_;
      if (!DecodeUTF8(text_, &pos_, &cp)) {
        // DecodeUTF8 has moved past the first byte even though it failed.
        pos_ = at;
        Fail("invalid UTF-8");
      }
      AppendUTF16(&out, cp);
    }
  }

  // Walks the JSON grammar first, because from_chars alone would also take forms such as 1. or 01.
  // A leading zero ends the integer part, so 01 reads as 0 and the leftover 1 fails in the caller.
  double ParseNumber() {
    size_t start = pos_;
    const auto digit = [&] {
      return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
    };
    if (text_[pos_] == '-') ++pos_;
    if (!digit()) Fail("bad number");
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digit()) Fail("bad number");
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digit()) Fail("bad number");
      while (digit()) ++pos_;
    }
    std::string_view literal = text_.substr(start, pos_ - start);
    double value = 0;
    auto [end, ec] =
        std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // from_chars reports overflow and underflow with the same error and leaves value unchanged, so
    // OutOfRange has to tell them apart.
    if (ec == std::errc::result_out_of_range) return OutOfRange(literal);
    if (ec != std::errc() || end != literal.data() + literal.size()) {
      pos_ = start;
      Fail("bad number");
    }
    return value;
  }

  // A literal too large or too small for a double: ±Infinity or ±0, as
  // JavaScript reads it. Which one follows from the order of magnitude: the
  // place of the first non-zero digit relative to the point, plus the exponent.
  static double OutOfRange(std::string_view literal) {
    bool negative = literal[0] == '-';
    size_t e_at = literal.find_first_of("eE");
    std::string_view mantissa = literal.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0));
    size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    size_t first = mantissa.find_first_of("123456789");
    // 123.4 has its point at 3 and its first digit at 0, so order is 3; 0.004 has them at 1 and 4,
    // so order is -2.
    long order = 0;
    if (first != std::string_view::npos) {
      order = first < point ? static_cast<long>(point - first)
                            : -static_cast<long>(first - point - 1);
    }
    long exponent = 0;
    if (e_at != std::string_view::npos) {
      exponent = std::strtol(std::string(literal.substr(e_at + 1)).c_str(), nullptr, 10);
    }
    // 1e400 has order 1 and exponent 400, so it becomes Infinity; 1e-400 sums to -399 and becomes
    // 0. The literal is already known to be out of range, so the sign of the sum decides.
    double result = (first != std::string_view::npos && order + exponent > 0)
                        ? std::numeric_limits<double>::infinity()
                        : 0.0;
    return negative ? -result : result;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// The pointer aims into this Value's member list, so it lasts only until that list changes or the
// Value goes away.
const Value* Value::Find(std::string_view key) const {
  for (const auto& member : object) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

Value Parse(std::string_view text) { return Parser(text).ParseDocument(); }

// Overwrites out, whereas the AppendQuoted functions add to it.
bool ToUTF8(std::u16string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  bool whole = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
      AppendUTF8(out, cp);
      // Skips the low half, which the next turn would otherwise take for a lone surrogate.
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendUTF8(out, kReplacement);
      whole = false;
    } else {
      AppendUTF8(out, c);
    }
  }
  return whole;
}

std::string ToUTF8Lossy(std::u16string_view text) {
  std::string out;
  ToUTF8(text, &out);
  return out;
}

std::u16string FromUTF8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    if (DecodeUTF8(text, &i, &cp)) {
      AppendUTF16(&out, cp);
    } else {
      // One U+FFFD for each byte that fails: a cut-off 0xE2 0x82 yields two.
      out.push_back(kReplacement);
    }
  }
  return out;
}

void AppendQuoted(std::string* out, std::u16string_view text) {
  static const char kHex[] = "0123456789abcdef";
  const auto escape_unit = [&](unsigned unit) {
    out->append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(unit >> shift) & 0xF]);
  };
  out->push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    switch (c) {
      case u'"': out->append("\\\""); continue;
      case u'\\': out->append("\\\\"); continue;
      case u'\b': out->append("\\b"); continue;
      case u'\f': out->append("\\f"); continue;
      case u'\n': out->append("\\n"); continue;
      case u'\r': out->append("\\r"); continue;
      case u'\t': out->append("\\t"); continue;
      // break leaves only the switch and goes on to the general cases below, while the continue in
      // the cases above goes to the next character.
      default: break;
    }
    if (c < 0x20) {
      escape_unit(c);
    } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUTF8(out, 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      escape_unit(c);
    } else {
      AppendUTF8(out, c);
    }
  }
  out->push_back('"');
}

void AppendQuotedUTF8(std::string* out, std::string_view text) {
  // Printable ASCII without a quote or backslash is the same in UTF-8 and in a JSON string, so it
  // can be copied without decoding.
  bool plain = true;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {  // the common case: an ASCII attribute name
    out->push_back('"');
    out->append(text);
    out->push_back('"');
    return;
  }
  AppendQuoted(out, FromUTF8(text));
}

std::string Quote(std::u16string_view text) {
  std::string out;
  AppendQuoted(&out, text);
  return out;
}

std::string NumberText(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-Infinity" : "Infinity";
  // Also catches -0, which compares equal to 0 and so prints without its sign.
  if (number == 0) return "0";
  std::string sign = number < 0 ? "-" : "";
  double magnitude = std::fabs(number);
  // Shortest round-trip digits in scientific form: d[.ddd]e±x.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                              std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  long exponent = std::strtol(std::string(sci.substr(e_at + 1)).c_str(), nullptr, 10);
  long k = static_cast<long>(digits.size());
  // 1500 arrives as 1.5e+03, so digits is 15, k is 2 and n is 4; the first branch then adds two
  // zeros.
  long n = exponent + 1;  // position of the decimal point after the first n digits
  std::string out = sign;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // 12.5 has digits 125 and n 2, so the point goes after 12.
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.00125 has digits 125 and n -2, so two zeros come before the digits.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // Outside those ranges the exponent form is used, with no padding of the exponent: 1e21 has n
    // 22 and prints 1e+21, and 1.5e-7 has n -6 and prints 1.5e-7.
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += (n - 1 < 0) ? '-' : '+';
    out += std::to_string(std::labs(n - 1));
  }
  return out;
}

}  // namespace json
}  // namespace simulated
}  // namespace selection
