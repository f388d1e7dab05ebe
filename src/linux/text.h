// The selected text of an element, read through its Text interface.
#ifndef SELECTION_LINUX_TEXT_H_
#define SELECTION_LINUX_TEXT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "linux/atspi.h"

namespace selection {
namespace linux_backend {

// A rectangle as the Text interface's GetRangeExtents answers it.
struct Extents {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The toolkits whose text differs from what their user sees: Firefox's
// Gecko counts offsets in UTF-16 units and pads its text to match, a U+FEFF
// after each character beyond the Basic Multilingual Plane; Chromium counts
// its text and caret in characters but its selection's offsets as the
// characters in as many UTF-16 units of its text.
enum class Toolkit { kOther, kGecko, kChromium };

// A place in the text of an object: an offset as its toolkit counts, or
// kAtEnd for its end.
struct TextPlace {
  Node element;
  int32_t offset = 0;
};
constexpr int32_t kAtEnd = -1;

struct SelectedText {
  std::string text;  // several selections joined with "\n"; "" for none
  bool editable = false;
  // Where the first selection is in screen coordinates, from what the
  // application answered for its first and last characters (and, over
  // several lines, for the element); asked only with `extents`, and absent
  // when nothing is selected or the application did not answer.
  std::optional<Extents> extents;
  // The first selection's start and end offsets (characters); absent where
  // nothing is selected or it was not read.
  std::optional<std::pair<int32_t, int32_t>> range;
  // Where the first selection starts and ends in the innermost objects that
  // hold them (a web page's paragraph or link rather than the document that
  // holds the paragraph as one object character); `element`'s own range
  // where nothing is embedded there.
  std::optional<TextPlace> start, end;
  Toolkit toolkit = Toolkit::kOther;
  bool password = false;  // a password field: nothing around it is read either
  bool textInterface = false;  // it declares the Text interface
};

// What `element` has selected; absent when it cannot be read within the
// running call's bounds or it declares no Text interface. A password
// field's text is never read, nor where it is. With `extents`, where the
// first selection is, asked beside its text: no round trip of its own unless
// it lies over several lines. `then`, given what was read, runs as part of
// the read: what it asks is asked ahead by the next read of `element` that
// also has a `then` and the same `extents` (a read of the text alone asks
// none of it).
std::optional<SelectedText> ReadSelectedText(const Node& element, bool extents = false,
                                             const std::function<void(const SelectedText&)>& then = {});

// `text` as its user sees it: Gecko's U+FEFF after a character beyond the
// Basic Multilingual Plane taken out.
std::string Shown(Toolkit toolkit, std::string text);
// `text`, which starts at `offset` of `element`'s text, as its user sees
// it: the objects embedded in it (a paragraph's links) read in place of the
// characters that stand for them, then Shown.
std::string TextShown(const Node& element, Toolkit toolkit, const char* text, int32_t offset);
// The toolkit of the application `element` is of, as last asked (kOther
// until then).
Toolkit KnownToolkit(const Node& element);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_TEXT_H_
