// Writing into an element through AT-SPI's EditableText: its selection (or
// its caret) replaced by a text, and the element's text read back to verify.
#ifndef SELECTION_LINUX_EDIT_H_
#define SELECTION_LINUX_EDIT_H_

#include <string>

#include "linux/atspi.h"

namespace selection {
namespace linux_backend {

struct Edit {
  enum class Outcome {
    kWritten,      // the calls were answered true
    kUnanswered,   // a request failed or was not answered in time
    kPassword,     // a password field: nothing asked of its text, nothing written
    kNotEditable,  // not editable, or no EditableText interface
    kRefused,      // the application answered false
  };
  Outcome outcome = Outcome::kUnanswered;
  bool verified = false;  // its text read back showed the text in place
};

// Replaces the selection of `element` (its first one; where it has none, at
// its caret) with `utf8`: SetTextContents where the whole text is selected,
// else DeleteText of the selected range and InsertText at its start. Offsets
// are AT-SPI's, in characters.
Edit ReplaceSelectedText(const Node& element, const std::string& utf8);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_EDIT_H_
