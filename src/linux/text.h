// The selected text of an element, read through its Text interface.
#ifndef SELECTION_LINUX_TEXT_H_
#define SELECTION_LINUX_TEXT_H_

#include <optional>
#include <string>

#include "linux/atspi.h"

namespace selection {
namespace linux_backend {

struct SelectedText {
  std::string text;  // several selections joined with "\n"; "" for none
  bool editable = false;
};

// What `element` has selected; absent when it cannot be read within the
// running call's bounds or it declares no Text interface. A password
// field's text is never read.
std::optional<SelectedText> ReadSelectedText(const Node& element);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_TEXT_H_
