// The text around the selection, the caret and the front window, read
// through AT-SPI's Text, Accessible and Component interfaces in as few round
// trips as the answers allow.
#include "linux/around.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "linux/requests.h"

namespace selection {
namespace linux_backend {

namespace {

constexpr size_t kNone = SIZE_MAX;

const gchar* StringReply(GVariant* reply) {
  if (reply == nullptr) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  return text;
}

// A rectangle that says nothing (no height, a negative width, all zeros for
// "unknown") is none.
std::optional<impl::Bounds> BoundsOf(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < 0 || height <= 0) return std::nullopt;
  if (x < -32768 || y < -32768 || x > 32767 || y > 32767) return std::nullopt;
  return impl::Bounds{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                      static_cast<double>(height)};
}

size_t AddCharacterExtents(Calls& calls, const Node& element, int32_t offset) {
  return calls.Add(element, atspi::kText, "GetCharacterExtents", g_variant_new("(iu)", offset, atspi::kCoordScreen),
                   "(iiii)");
}

// The browsers answer nothing for a range that reaches past the end of an
// object's text: the text after the selection is asked up to the object's
// length as last answered (asked again beside, to check), and again, cut at
// its length, when that changed. At most this many objects' lengths kept.
constexpr size_t kLengthsKept = 256;

std::unordered_map<Node, int32_t, NodeHash>& KnownLengths() {
  static auto* lengths = new std::unordered_map<Node, int32_t, NodeHash>();
  return *lengths;
}

void NoteLength(const Node& element, int32_t length) {
  auto& lengths = KnownLengths();
  if (lengths.size() >= kLengthsKept && lengths.find(element) == lengths.end()) lengths.clear();
  lengths[element] = length;
}

// How deep the caret is followed into embedded objects.
constexpr int kCaretDepth = 16;

// Where the caret is when nothing is selected: in `element`'s text at `at`,
// else, where a browser's document or section holds the caret on the
// character that stands for an embedded paragraph, in that paragraph's (and
// so on inward).
TextPlace CaretPlace(const Node& element, int32_t at) {
  TextPlace place{element, at};
  for (int depth = 0; depth < kCaretDepth; ++depth) {
    Variant index = Ask(place.element, atspi::kHypertext, "GetLinkIndex", g_variant_new("(i)", place.offset), "(i)");
    gint32 link = -1;
    if (index) g_variant_get(index.get(), "(i)", &link);
    if (link < 0) break;
    Variant hyperlink = Ask(place.element, atspi::kHypertext, "GetLink", g_variant_new("(i)", link), "((so))");
    if (!hyperlink) break;
    Variant reference(g_variant_get_child_value(hyperlink.get(), 0));
    const Node linked = NodeOf(reference.get());
    if (linked.empty()) break;
    Variant object = Ask(linked, atspi::kHyperlink, "GetObject", g_variant_new("(i)", 0), "((so))");
    if (!object) break;
    Variant inner(g_variant_get_child_value(object.get(), 0));
    const Node embedded = NodeOf(inner.get());
    if (embedded.empty() || embedded == place.element) break;
    Variant offset = AskProperty(embedded, atspi::kText, "CaretOffset", "i");
    if (!offset || g_variant_get_int32(offset.get()) < 0) break;
    place = TextPlace{embedded, g_variant_get_int32(offset.get())};
  }
  return place;
}

// The number of characters the user sees in `prefix` (Gecko's padding not
// counted); `offset` where no prefix was asked or answered.
int32_t OffsetShown(Toolkit toolkit, const gchar* prefix, int32_t offset) {
  if (prefix == nullptr) return offset;
  const std::string shown = Shown(toolkit, prefix);
  return static_cast<int32_t>(g_utf8_strlen(shown.c_str(), -1));
}

// The last `count` characters of `text`, or its first.
std::string LastCharacters(const std::string& text, int32_t count) {
  const glong length = g_utf8_strlen(text.c_str(), -1);
  if (length <= count) return text;
  return g_utf8_offset_to_pointer(text.c_str(), length - count);
}
std::string FirstCharacters(const std::string& text, int32_t count) {
  const glong length = g_utf8_strlen(text.c_str(), -1);
  if (length <= count) return text;
  return std::string(text.c_str(), g_utf8_offset_to_pointer(text.c_str(), count) - text.c_str());
}

// The zero-width line at the caret from the extents of the character after
// it (its left edge), else of the one before it (its right edge), else of the
// one before that (Gecko's padding after an emoji has no extents).
std::optional<impl::Bounds> CaretLine(const Calls& calls, size_t after, size_t before, size_t padded) {
  int32_t x = 0, y = 0, width = 0, height = 0;
  if (GVariant* reply = after == kNone ? nullptr : calls.Reply(after)) {
    g_variant_get(reply, "(iiii)", &x, &y, &width, &height);
    if (BoundsOf(x, y, width, height)) return BoundsOf(x, y, 0, height);
  }
  if (GVariant* reply = before == kNone ? nullptr : calls.Reply(before)) {
    g_variant_get(reply, "(iiii)", &x, &y, &width, &height);
    if (BoundsOf(x, y, width, height)) return BoundsOf(x + width, y, 0, height);
  }
  if (GVariant* reply = padded == kNone ? nullptr : calls.Reply(padded)) {
    g_variant_get(reply, "(iiii)", &x, &y, &width, &height);
    if (BoundsOf(x, y, width, height)) return BoundsOf(x + width, y, 0, height);
  }
  return std::nullopt;
}

}  // namespace

void ReadAround(const Node& element, const SelectedText& selected, const Node& window,
                const impl::ReadOptions& options, bool onX, impl::Reading* reading) {
  const bool context = options.context && selected.textInterface && !selected.password && !element.empty();
  const bool caret = options.caret && selected.textInterface && !selected.password && !element.empty();
  const bool frame = options.window && !window.empty();
  if (!context && !caret && !frame) return;
  const Toolkit toolkit = selected.textInterface ? selected.toolkit : Toolkit::kOther;
  // Gecko pads its text: as many characters again are asked for, so that
  // as many are left once the padding is out.
  const int32_t widen = toolkit == Toolkit::kGecko ? 2 : 1;
  const int32_t wantBefore = options.context ? options.context->before : 0;
  const int32_t wantAfter = options.context ? options.context->after : 0;
  // Where the selection starts and ends: in the innermost objects that hold
  // them (a web page's paragraph). Of a selection over several paragraphs,
  // the text before it is its first paragraph's and the text after it its
  // last's.
  TextPlace from{element, -1}, to{element, -1};
  if (selected.range) {
    from = selected.start.value_or(TextPlace{element, selected.range->first});
    to = selected.end.value_or(TextPlace{element, selected.range->second});
    if (to.offset == kAtEnd) {
      Variant length = AskProperty(to.element, atspi::kText, "CharacterCount", "i");
      to.offset = length ? g_variant_get_int32(length.get()) : -1;
      if (to.offset < 0) to = TextPlace{element, selected.range->second};
    }
  }
  // One batch: the caret's offset (where nothing is selected, of the
  // element; else of the objects that hold the selection's ends), the text
  // each side of the selection (the length of the one after it beside, to
  // cut that side at its end), the character extents at the selection's end
  // (where the caret most often is), the window's name and frame.
  Calls calls;
  size_t caretOf = kNone, startCaret = kNone, endCaret = kNone, count = kNone, before = kNone, after = kNone;
  size_t afterCell = kNone, beforeCell = kNone, paddedCell = kNone, prefix = kNone, name = kNone, extents = kNone;
  if (!selected.range && (caret || context)) caretOf = calls.AddProperty(element, atspi::kText, "CaretOffset");
  if (selected.range && caret) {
    endCaret = calls.AddProperty(to.element, atspi::kText, "CaretOffset");
    startCaret = from.element == to.element ? endCaret : calls.AddProperty(from.element, atspi::kText, "CaretOffset");
    if (onX) {
      afterCell = AddCharacterExtents(calls, to.element, to.offset);
      if (to.offset > 0) beforeCell = AddCharacterExtents(calls, to.element, to.offset - 1);
      if (to.offset > 1 && toolkit == Toolkit::kGecko) paddedCell = AddCharacterExtents(calls, to.element, to.offset - 2);
    }
    if (toolkit == Toolkit::kGecko) prefix = calls.Add(to.element, atspi::kText, "GetText", g_variant_new("(ii)", 0, to.offset), "(s)");
  }
  // The end of the text asked after `tail`: as far as asked for, and for a
  // browser no further than `length` (-1 for its end).
  const auto afterEnd = [&](const TextPlace& tail, std::optional<int32_t> length) {
    int64_t last = std::min<int64_t>(INT32_MAX, int64_t{tail.offset} + int64_t{wantAfter} * widen);
    if (toolkit != Toolkit::kOther) last = length ? std::max<int64_t>(tail.offset, std::min<int64_t>(last, *length)) : -1;
    return static_cast<int32_t>(last);
  };
  std::optional<int32_t> lengthAsked;
  const auto addContext = [&](Calls& batch, const TextPlace& head, const TextPlace& tail) {
    count = batch.AddProperty(tail.element, atspi::kText, "CharacterCount");
    const int32_t first = std::max(0, head.offset - wantBefore * widen);
    before = batch.Add(head.element, atspi::kText, "GetText", g_variant_new("(ii)", first, head.offset), "(s)");
    const auto known = KnownLengths().find(tail.element);
    if (known != KnownLengths().end()) lengthAsked = known->second;
    after = batch.Add(tail.element, atspi::kText, "GetText", g_variant_new("(ii)", tail.offset, afterEnd(tail, lengthAsked)), "(s)");
  };
  if (context && selected.range) addContext(calls, from, to);
  if (frame) {
    name = calls.AddProperty(window, atspi::kAccessible, "Name");
    if (onX) extents = calls.Add(window, atspi::kComponent, "GetExtents", g_variant_new("(u)", atspi::kCoordScreen), "((iiii))");
  }
  calls.Send();

  // The caret, and what is asked once it is known: with nothing selected,
  // where it is (inward in a browser) and the context around it; with a
  // selection whose caret is at its start, that end's cell.
  std::optional<TextPlace> at;
  if (caretOf != kNone) {
    Variant value = calls.Property(caretOf, "i");
    if (value && g_variant_get_int32(value.get()) >= 0) {
      at = TextPlace{element, g_variant_get_int32(value.get())};
      if (toolkit != Toolkit::kOther) at = CaretPlace(element, at->offset);
    }
  } else if (selected.range && caret) {
    Variant atEnd = calls.Property(endCaret, "i");
    Variant atStart = calls.Property(startCaret, "i");
    const bool start = from.offset != to.offset && atStart && g_variant_get_int32(atStart.get()) == from.offset &&
                       !(atEnd && g_variant_get_int32(atEnd.get()) == to.offset);
    at = start ? from : to;
  }
  Calls more;
  const bool cellsLater = caret && at && (!selected.range || at->offset != to.offset || !(at->element == to.element));
  if (cellsLater) {
    if (onX) {
      afterCell = AddCharacterExtents(more, at->element, at->offset);
      beforeCell = at->offset > 0 ? AddCharacterExtents(more, at->element, at->offset - 1) : kNone;
      paddedCell = at->offset > 1 && toolkit == Toolkit::kGecko ? AddCharacterExtents(more, at->element, at->offset - 2) : kNone;
    }
    prefix = toolkit == Toolkit::kGecko ? more.Add(at->element, atspi::kText, "GetText", g_variant_new("(ii)", 0, at->offset), "(s)") : kNone;
  }
  if (context && !selected.range && at) addContext(more, *at, *at);
  if (more.size() > 0) more.Send();
  const Calls& texts = context && !selected.range ? more : calls;
  const TextPlace& tail = selected.range ? to : at.value_or(TextPlace{});

  if (context && before != kNone) {
    const gchar* head = StringReply(texts.Reply(before));
    const gchar* rest = StringReply(texts.Reply(after));
    Variant length = texts.Property(count, "i");
    // A browser's text whose length is not the one the text after was asked by.
    Calls again;
    if (toolkit != Toolkit::kOther && length) {
      const int32_t now = g_variant_get_int32(length.get());
      NoteLength(tail.element, now);
      if (!lengthAsked || *lengthAsked != now) {
        again.Add(tail.element, atspi::kText, "GetText", g_variant_new("(ii)", tail.offset, afterEnd(tail, now)), "(s)");
        again.Send();
        rest = StringReply(again.Reply(0));
      }
    }
    if (head != nullptr && rest != nullptr) {
      std::string afterText = rest;
      // Past its end a toolkit may answer more than there is: cut at its length.
      if (length) {
        const int32_t left = std::max(0, g_variant_get_int32(length.get()) - tail.offset);
        const gchar* stop = g_utf8_offset_to_pointer(afterText.c_str(), std::min<glong>(left, g_utf8_strlen(afterText.c_str(), -1)));
        afterText.resize(static_cast<size_t>(stop - afterText.c_str()));
      }
      const TextPlace& lead = selected.range ? from : tail;
      const int32_t first = std::max(0, lead.offset - wantBefore * widen);
      impl::Context around;
      around.before = LastCharacters(TextShown(lead.element, toolkit, head, first), wantBefore);
      around.after = FirstCharacters(TextShown(tail.element, toolkit, afterText.c_str(), tail.offset), wantAfter);
      reading->context = std::move(around);
    }
  }
  if (caret && at) {
    const Calls& asked = cellsLater ? more : calls;
    impl::Caret point;
    point.offset = OffsetShown(toolkit, prefix == kNone ? nullptr : StringReply(asked.Reply(prefix)), at->offset);
    if (onX) point.bounds = CaretLine(asked, afterCell, beforeCell, paddedCell);
    reading->caret = point;
  }
  if (frame) {
    impl::WindowInfo info;
    Variant title = calls.Property(name, "s");
    if (title && *g_variant_get_string(title.get(), nullptr) != '\0') info.title = g_variant_get_string(title.get(), nullptr);
    if (GVariant* reply = extents == kNone ? nullptr : calls.Reply(extents)) {
      int32_t x = 0, y = 0, width = 0, height = 0;
      g_variant_get(reply, "((iiii))", &x, &y, &width, &height);
      info.bounds = BoundsOf(x, y, width, height);
    }
    reading->window = std::move(info);
  }
}

}  // namespace linux_backend
}  // namespace selection
