// Reading an element's selections, each request within the call's bounds,
// sent together wherever one does not wait for another's answer, with the
// objects embedded in the text (a web page's paragraphs and links) read in
// place of the characters that stand for them.
#include "linux/text.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "linux/holders.h"
#include "linux/requests.h"

namespace selection {
namespace linux_backend {

namespace {

// Whether `state` is among the states of a GetState answer (bit flags in 32-bit words).
bool Has(const dbus_uint32_t* words, int count, AtspiStateType state) {
  const int word = static_cast<int>(state) / 32;
  return word < count && (words[word] & (1u << (static_cast<int>(state) % 32))) != 0;
}

// The element read last (its application and path) and the range of its
// one selection then: selections mostly stay as they are, so its text is
// asked for beside the ranges, and used when the range is still the same.
struct LastRead {
  std::string application;
  std::string path;
  dbus_int32_t start = 0;
  dbus_int32_t end = 0;
};

LastRead& Last() {
  static auto* last = new LastRead();
  return *last;
}

// The character that stands for an embedded object, in UTF-8.
constexpr char kObjectReplacement[] = "\xEF\xBF\xBC";
constexpr gunichar kObjectReplacementChar = 0xFFFC;

// How deep embedded objects are followed into each other (a page's section,
// its paragraph, the paragraph's link, ...).
constexpr int kEmbeddedDepth = 16;

struct HashTableUnref {
  void operator()(GHashTable* table) const {
    if (table != nullptr) g_hash_table_unref(table);
  }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

// Whether `object` is laid out on lines of its own (a paragraph, a heading,
// a list item) rather than within the text around it (a link, an image):
// by its CSS display where the toolkit tells it, else by its role.
bool IsBlock(AtspiAccessible* object) {
  HashTable attributes;
  if (Request(object, [&](GError** error) { attributes.reset(atspi_accessible_get_attributes(object, error)); }) &&
      attributes) {
    const auto* display = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "display"));
    if (display != nullptr) {
      return std::strncmp(display, "inline", 6) != 0 && std::strcmp(display, "contents") != 0;
    }
  }
  AtspiRole role = ATSPI_ROLE_INVALID;
  if (!Request(object, [&](GError** error) { role = atspi_accessible_get_role(object, error); })) return false;
  switch (role) {
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
      return true;
    default:
      return false;
  }
}

// Text joined from runs and embedded objects' texts, a block's text on
// lines of its own.
class Joined {
 public:
  void Append(const char* text, size_t length) {
    if (length == 0) return;
    if (breakPending_ && text[0] != '\n') Break();
    breakPending_ = false;
    text_.append(text, length);
  }
  void AppendBlock(const std::string& text) {
    Break();
    text_ += text;
    breakPending_ = true;
  }
  std::string Take() { return std::move(text_); }

 private:
  void Break() {
    if (!text_.empty() && text_.back() != '\n') text_ += '\n';
  }
  std::string text_;
  bool breakPending_ = false;
};

std::optional<std::string> ObjectText(AtspiAccessible* object, int depth, bool whole);

// The object that the character at `offset` of `element`'s text stands
// for, link number `index` when known (else -1: asked); null when there is
// none (or it cannot be asked within bounds).
Object<AtspiAccessible> EmbeddedAt(AtspiAccessible* element, AtspiHypertext* hypertext, gint offset, gint index) {
  if (index < 0 &&
      (!Request(element, [&](GError** error) { index = atspi_hypertext_get_link_index(hypertext, offset, error); }) ||
       index < 0)) {
    return nullptr;
  }
  // libatspi keeps one object per path: where an application names a link
  // and an accessible by the same path, it hands out the one it made first
  // as the other. Such an answer is no object.
  Object<AtspiHyperlink> link;
  if (!Request(element, [&](GError** error) {
        link.reset(atspi_hypertext_get_link(hypertext, index, error));
        FailIfNull(link.get(), error);
      }) ||
      !ATSPI_IS_HYPERLINK(link.get())) {
    return nullptr;
  }
  Object<AtspiAccessible> object;
  if (!Request(element, [&](GError** error) {
        object.reset(atspi_hyperlink_get_object(link.get(), 0, error));
        FailIfNull(object.get(), error);
      }) ||
      !ATSPI_IS_ACCESSIBLE(object.get())) {
    return nullptr;
  }
  return object;
}

// `text`, which starts at character `offset` of `element`'s text, with each
// object replacement character replaced by the text of the object it stands
// for. One that stands for no object, or whose object cannot be read within
// the call's bounds, stays. `whole`: `text` is all of `element`'s text that
// is selected, so all of each object's is too; else only the objects at its
// two ends may be selected in part.
std::string Expand(AtspiAccessible* element, const char* text, gint offset, int depth, bool whole) {
  if (std::strstr(text, kObjectReplacement) == nullptr) return text;
  Object<AtspiHypertext> hypertext;
  if (depth < kEmbeddedDepth) {
    Request(element, [&](GError**) { hypertext.reset(atspi_accessible_get_hypertext_iface(element)); });
  }
  if (!hypertext) return text;
  // Links are numbered in the order of their characters, each on one. When
  // the first and last such characters here are links whose numbers are as
  // far apart as the characters are many, every one between is a link too,
  // numbered in turn, and need not be asked.
  gint first = -1;
  std::vector<gint> offsets;
  gint counted = offset;
  for (const char* at = text; *at != '\0'; at = g_utf8_next_char(at), ++counted) {
    if (g_utf8_get_char(at) == kObjectReplacementChar) offsets.push_back(counted);
  }
  if (offsets.size() > 1) {
    gint from = -1;
    gint to = -1;
    AtspiHypertext* links = hypertext.get();
    if (Request(element, [&](GError** error) { from = atspi_hypertext_get_link_index(links, offsets.front(), error); }) &&
        Request(element, [&](GError** error) { to = atspi_hypertext_get_link_index(links, offsets.back(), error); }) &&
        from >= 0 && to - from == static_cast<gint>(offsets.size()) - 1) {
      first = from;
    }
  }
  Joined joined;
  const char* run = text;
  for (const char* at = text; *at != '\0'; at = g_utf8_next_char(at), ++offset) {
    if (g_utf8_get_char(at) != kObjectReplacementChar) continue;
    joined.Append(run, at - run);
    run = g_utf8_next_char(at);
    const bool edge = at == text || *g_utf8_next_char(at) == '\0';
    Object<AtspiAccessible> object = EmbeddedAt(element, hypertext.get(), offset, first < 0 ? -1 : first++);
    std::optional<std::string> inner = object ? ObjectText(object.get(), depth + 1, whole || !edge) : std::nullopt;
    if (!inner) {
      joined.Append(kObjectReplacement, sizeof kObjectReplacement - 1);
    } else if (IsBlock(object.get())) {
      joined.AppendBlock(*inner);
    } else {
      joined.Append(inner->data(), inner->size());
    }
  }
  joined.Append(run, std::strlen(run));
  return joined.Take();
}

// The selected text of `element`'s Text interface `text`, its selections
// joined with "\n", embedded objects expanded; `any` tells whether it has a
// selection at all. Absent when it cannot be read within bounds.
std::optional<std::string> SelectionsOf(AtspiAccessible* element, AtspiText* text, int depth, bool* any) {
  gint count = 0;
  if (!Request(element, [&](GError** error) { count = atspi_text_get_n_selections(text, error); })) {
    return std::nullopt;
  }
  *any = count > 0;
  std::string selected;
  // Each selection costs requests of the call's budget, so that no count an
  // application claims makes the call long.
  for (gint i = 0; i < count; ++i) {
    Range range;
    if (!Request(element, [&](GError** error) { range.reset(atspi_text_get_selection(text, i, error)); }) || !range) {
      return std::nullopt;
    }
    if (i > 0) selected += '\n';
    if (range->start_offset >= range->end_offset) continue;
    Chars piece;
    if (!Request(element, [&](GError** error) {
          piece.reset(atspi_text_get_text(text, range->start_offset, range->end_offset, error));
        })) {
      return std::nullopt;
    }
    if (piece) selected += Expand(element, piece.get(), range->start_offset, depth, false);
  }
  return selected;
}

// The text an embedded object adds to the selection around it: all its
// text when it lies `whole` within the selection, else what it has selected
// itself, else (it has no selection of its own) all its text. Absent when it
// has no text, or it cannot be read within bounds.
std::optional<std::string> ObjectText(AtspiAccessible* object, int depth, bool whole) {
  // Every accessible implements the Text type in libatspi: an object without
  // the interface answers its first Text request with an error, which saves
  // asking for its interfaces first.
  AtspiText* text = ATSPI_TEXT(object);
  if (!whole) {
    bool any = false;
    std::optional<std::string> selected = SelectionsOf(object, text, depth, &any);
    if (!selected || any) return selected;
  }
  Chars all;
  if (!Request(object, [&](GError** error) { all.reset(atspi_text_get_text(text, 0, -1, error)); }) || !all) {
    return std::nullopt;
  }
  return Expand(object, all.get(), 0, depth, true);
}

}  // namespace

std::optional<SelectedText> ReadSelectedText(AtspiAccessible* element) {
  // What it is, and its first selection: one round trip. An element
  // without a Text interface answers the latter two with an error.
  Batch first(element);
  const size_t role = first.Add("Accessible", "GetRole");
  const size_t state = first.Add("Accessible", "GetState");
  const size_t count = first.Add("Text", "GetNSelections");
  const dbus_int32_t zero = 0;
  const size_t range = first.Add("Text", "GetSelection", DBUS_TYPE_INT32, &zero, DBUS_TYPE_INVALID);
  LastRead& last = Last();
  const bool same = last.application == ApplicationOf(element) && element->parent.path != nullptr &&
                    last.path == element->parent.path;
  const LastRead guess = same ? last : LastRead();
  const size_t guessed = guess.start < guess.end
                             ? first.Add("Text", "GetText", DBUS_TYPE_INT32, &guess.start, DBUS_TYPE_INT32,
                                         &guess.end, DBUS_TYPE_INVALID)
                             : SIZE_MAX;
  if (!first.Send()) return std::nullopt;
  dbus_uint32_t roleValue = 0;
  dbus_uint32_t* words = nullptr;
  int wordCount = 0;
  if (!first.Get(role, DBUS_TYPE_UINT32, &roleValue, DBUS_TYPE_INVALID) ||
      !first.Get(state, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32, &words, &wordCount, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  SelectedText selected;
  selected.editable = Has(words, wordCount, ATSPI_STATE_EDITABLE);
  if (roleValue == ATSPI_ROLE_PASSWORD_TEXT) return selected;  // its text is never asked for

  dbus_int32_t selections = 0;
  if (!first.Get(count, DBUS_TYPE_INT32, &selections, DBUS_TYPE_INVALID)) return std::nullopt;
  if (selections <= 0) return selected;
  // The other selections' ranges, then the text of each: each counts in the
  // call's budget, so that no count an application claims makes the call long.
  std::vector<std::pair<dbus_int32_t, dbus_int32_t>> ranges(1);
  if (!first.Get(range, DBUS_TYPE_INT32, &ranges[0].first, DBUS_TYPE_INT32, &ranges[0].second,
                 DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  // The other ranges and every text must fit in what the call may still ask.
  if (selections > CurrentBudget().RequestsLeft() / 2) return std::nullopt;
  if (selections > 1) {
    Batch more(element);
    std::vector<size_t> asked;
    for (dbus_int32_t i = 1; i < selections; ++i) {
      asked.push_back(more.Add("Text", "GetSelection", DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID));
    }
    if (!more.Send()) return std::nullopt;
    for (size_t index : asked) {
      std::pair<dbus_int32_t, dbus_int32_t> next;
      if (!more.Get(index, DBUS_TYPE_INT32, &next.first, DBUS_TYPE_INT32, &next.second, DBUS_TYPE_INVALID)) {
        return std::nullopt;
      }
      ranges.push_back(next);
    }
  }
  last.application = ApplicationOf(element);
  last.path = element->parent.path != nullptr ? element->parent.path : "";
  last.start = ranges[0].first;
  last.end = ranges[0].second;
  const char* piece = nullptr;
  if (guessed != SIZE_MAX && selections == 1 && ranges[0].first == guess.start &&
      ranges[0].second == guess.end && first.Get(guessed, DBUS_TYPE_STRING, &piece, DBUS_TYPE_INVALID)) {
    selected.text = Expand(element, piece, ranges[0].first, 0, false);
    return selected;
  }
  Batch texts(element);
  std::vector<size_t> pieces(ranges.size(), SIZE_MAX);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first >= ranges[i].second) continue;
    pieces[i] = texts.Add("Text", "GetText", DBUS_TYPE_INT32, &ranges[i].first, DBUS_TYPE_INT32,
                          &ranges[i].second, DBUS_TYPE_INVALID);
  }
  const bool anyText = std::any_of(pieces.begin(), pieces.end(), [](size_t piece) { return piece != SIZE_MAX; });
  if (anyText && !texts.Send()) return std::nullopt;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) selected.text += '\n';
    if (pieces[i] == SIZE_MAX) continue;
    if (!texts.Get(pieces[i], DBUS_TYPE_STRING, &piece, DBUS_TYPE_INVALID)) return std::nullopt;
    selected.text += Expand(element, piece, ranges[i].first, 0, false);
  }
  return selected;
}

}  // namespace linux_backend
}  // namespace selection
