// Writing into an element through AT-SPI's EditableText: its selection (or
// its caret) replaced by a text, and the element's text read back to verify.
#ifndef SELECTION_LINUX_EDIT_H_
#define SELECTION_LINUX_EDIT_H_

#include <cstdint>
#include <string>

#include "linux/atspi.h"

namespace selection {
namespace linux_backend {

struct Edit {
  enum class Outcome {
    kWritten,      // the calls were answered true
    kUnanswered,   // a request failed or was not answered in time
    kPassword,     // a password field: nothing asked of its text, nothing written
    kNotEditable,  // not editable, or no Text interface
    kNoEditableText,  // editable by its state, with a Text interface, but no EditableText: nothing asked of it
    kRefused,      // the application answered false
  };
  Outcome outcome = Outcome::kUnanswered;
  bool verified = false;   // its text read back showed the text in place
  bool unchanged = false;  // kWritten: its text read back was its text before
  // kWritten and kNoEditableText: the element, its text before, and the
  // range of it selected (in characters), which a paste replaces as well
  // (FollowIntoObject may make them an embedded object's).
  Node shown;
  std::string before;
  int32_t start = 0;
  int32_t end = 0;
};

// Replaces the selection of `element` (its first one; where it has none, at
// its caret) with `utf8`: SetTextContents where the whole text is selected,
// else DeleteText of the selected range and InsertText at its start. Offsets
// are AT-SPI's, in characters.
Edit ReplaceSelectedText(const Node& element, const std::string& utf8);

// How deep FollowIntoObject follows embedded objects.
constexpr int kFollowedObjects = 16;

// Where `edit`'s selected range is one embedded object alone (a web page's
// paragraph inside its contenteditable), makes it that object's own text and
// selected range, followed down as long as that holds: where a paste's text
// shows.
void FollowIntoObject(Edit* edit);

// Whether `edit.shown`'s text now is `edit.before` with its selected range
// replaced by `utf8`.
bool ShowsReplaced(const Edit& edit, const std::string& utf8);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_EDIT_H_
