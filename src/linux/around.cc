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

// The zero-width line at the caret from the extents of the character after
// it (its left edge), else of the one before it (its right edge).
std::optional<impl::Bounds> CaretLine(const Calls& calls, size_t after, size_t before) {
  int32_t x = 0, y = 0, width = 0, height = 0;
  if (GVariant* reply = after == kNone ? nullptr : calls.Reply(after)) {
    g_variant_get(reply, "(iiii)", &x, &y, &width, &height);
    if (BoundsOf(x, y, width, height)) return BoundsOf(x, y, 0, height);
  }
  if (GVariant* reply = before == kNone ? nullptr : calls.Reply(before)) {
    g_variant_get(reply, "(iiii)", &x, &y, &width, &height);
    if (BoundsOf(x, y, width, height)) return BoundsOf(x + width, y, 0, height);
  }
  return std::nullopt;
}

}  // namespace

void ReadAround(const Node& element, const SelectedText& selected, const Node& window,
                const impl::ReadOptions& options, bool onX, impl::Reading* reading) {
  const bool context = options.context && selected.textInterface && !selected.password && !element.empty();
  const bool caret = options.caret && selected.textInterface && !element.empty();
  const bool frame = options.window && !window.empty();
  if (!context && !caret && !frame) return;
  // One batch: the caret's offset, the text each side of the selection (the
  // element's length beside it, to cut the side after at its end), the
  // character extents at the selection's end (where the caret most often
  // is), the window's name and frame.
  Calls calls;
  const int32_t start = selected.range ? selected.range->first : -1;
  const int32_t end = selected.range ? selected.range->second : -1;
  size_t offset = kNone, count = kNone, before = kNone, after = kNone, afterCell = kNone, beforeCell = kNone;
  size_t name = kNone, extents = kNone;
  if (caret || (context && !selected.range)) offset = calls.AddProperty(element, atspi::kText, "CaretOffset");
  if (context && selected.range) {
    count = calls.AddProperty(element, atspi::kText, "CharacterCount");
    const int32_t from = std::max(0, start - options.context->before);
    before = calls.Add(element, atspi::kText, "GetText", g_variant_new("(ii)", from, start), "(s)");
    const int32_t to = end > INT32_MAX - options.context->after ? INT32_MAX : end + options.context->after;
    after = calls.Add(element, atspi::kText, "GetText", g_variant_new("(ii)", end, to), "(s)");
  }
  if (caret && onX && selected.range) {
    afterCell = AddCharacterExtents(calls, element, end);
    if (end > 0) beforeCell = AddCharacterExtents(calls, element, end - 1);
  }
  if (frame) {
    name = calls.AddProperty(window, atspi::kAccessible, "Name");
    if (onX) extents = calls.Add(window, atspi::kComponent, "GetExtents", g_variant_new("(u)", atspi::kCoordScreen), "((iiii))");
  }
  calls.Send();

  std::optional<int32_t> at;
  if (offset != kNone) {
    Variant value = calls.Property(offset, "i");
    if (value) at = g_variant_get_int32(value.get());
  }
  // With nothing selected the context is around the caret, and the caret's
  // cell is asked now that its offset is known.
  Calls more;
  int32_t from = start, to = end;
  if (!selected.range && at && *at >= 0) from = to = *at;
  if (context && !selected.range && from >= 0) {
    count = more.AddProperty(element, atspi::kText, "CharacterCount");
    before = more.Add(element, atspi::kText, "GetText", g_variant_new("(ii)", std::max(0, from - options.context->before), from), "(s)");
    after = more.Add(element, atspi::kText, "GetText", g_variant_new("(ii)", to, to + options.context->after), "(s)");
  }
  const bool cellsLater = caret && onX && at && *at >= 0 && (!selected.range || *at != end);
  if (cellsLater) {
    afterCell = AddCharacterExtents(more, element, *at);
    beforeCell = *at > 0 ? AddCharacterExtents(more, element, *at - 1) : kNone;
  }
  if (more.size() > 0) more.Send();
  const Calls& texts = context && !selected.range ? more : calls;

  if (context && before != kNone) {
    const gchar* head = StringReply(texts.Reply(before));
    const gchar* tail = StringReply(texts.Reply(after));
    // A browser's document holds each paragraph as one object character
    // (U+FFFC), which says nothing of the text around: none is given then.
    const auto objects = [](const gchar* text) { return std::strstr(text, "\xEF\xBF\xBC") != nullptr; };
    if (head != nullptr && tail != nullptr && !objects(head) && !objects(tail)) {
      impl::Context around;
      around.before = head;
      around.after = tail;
      // Past its end a toolkit may answer more than there is: cut at its length.
      Variant length = texts.Property(count, "i");
      if (length) {
        const int32_t left = std::max(0, g_variant_get_int32(length.get()) - to);
        const gchar* stop = g_utf8_offset_to_pointer(around.after.c_str(), std::min<glong>(left, g_utf8_strlen(around.after.c_str(), -1)));
        around.after.resize(static_cast<size_t>(stop - around.after.c_str()));
      }
      reading->context = std::move(around);
    }
  }
  if (caret && (at || selected.range)) {
    impl::Caret point;
    point.offset = at.value_or(end);
    if (onX) point.bounds = CaretLine(cellsLater ? more : calls, afterCell, beforeCell);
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
