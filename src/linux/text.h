// The selected text of an element, read through its Text interface.
#ifndef SELECTION_LINUX_TEXT_H_
#define SELECTION_LINUX_TEXT_H_

#include <cstdint>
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
  bool password = false;  // a password field: nothing around it is read either
  bool textInterface = false;  // it declares the Text interface
};

// What `element` has selected; absent when it cannot be read within the
// running call's bounds or it declares no Text interface. A password
// field's text is never read, nor where it is. With `extents`, where the
// first selection is, asked beside its text: no round trip of its own unless
// it lies over several lines.
std::optional<SelectedText> ReadSelectedText(const Node& element, bool extents = false);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_TEXT_H_
