// Whether a write landed where the selection was: the element's text after
// it is its text before with one occurrence of the selected text replaced by
// the text written. For backends that know the selection's text but not its
// place (macOS's AXValue and AXSelectedText, UI Automation's document and
// selection), in UTF-8 or UTF-16.
#ifndef SELECTION_IN_PLACE_H_
#define SELECTION_IN_PLACE_H_

#include <string>

namespace selection {

template <typename String>
bool InPlace(const String& before, const String& selected, const String& text, const String& after) {
  if (after.size() + selected.size() != before.size() + text.size()) return false;
  for (size_t at = before.find(selected); at != String::npos; at = before.find(selected, at + 1)) {
    if (after.compare(0, at, before, 0, at) == 0 && after.compare(at, text.size(), text) == 0 &&
        after.compare(at + text.size(), String::npos, before, at + selected.size(), String::npos) == 0) {
      return true;
    }
    if (selected.empty() && at >= before.size()) break;
  }
  return false;
}

}  // namespace selection

#endif  // SELECTION_IN_PLACE_H_
