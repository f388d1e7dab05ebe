// A paste under X11: the CLIPBOARD selection snapshotted whole, lent to a
// text, Ctrl+V sent to the focused window through XTest, and put back once
// the application fetched the text and shows it (or after a while). Over a connection of its own, which
// keeps serving the clipboard put back after the call returns (from the
// backend thread's main context) until another client takes it, the
// connection breaks or the process ends. Backend thread only.
#ifndef SELECTION_LINUX_PASTE_H_
#define SELECTION_LINUX_PASTE_H_

#include <chrono>
#include <functional>
#include <string>

namespace selection {
namespace linux_backend {
namespace x11 {

struct Pasted {
  enum class Outcome {
    kPasted,        // the keys were sent, and the clipboard put back
    kFrontChanged,  // `inFront` said no: nothing was pasted, the clipboard as it was
    kNotPasted,     // not tried: `why` says why; the clipboard as it was
  };
  Outcome outcome = Outcome::kNotPasted;
  const char* why = nullptr;  // kNotPasted: "no-x11", "no-xtest", "no-paste-key", "clipboard-incomplete", "clipboard-access"
  bool fetched = false;       // kPasted: the application asked for the text before the wait ended
  bool shown = false;         // kPasted: `shows` said yes before the clipboard was put back
};

// Pastes `utf8` into the window that has the keyboard focus. `inFront` is
// asked once the clipboard is snapshotted, right before it is taken: false
// gives kFrontChanged. Once the application asked for the text, `shows` is
// asked every few milliseconds whether it shows it (while the text is still
// served, for 1 s at most after the keys); the clipboard is put back then.
// Settles by `deadline`, the put-back by a second after it.
#ifdef SELECTION_PASTE

Pasted PasteText(const std::string& utf8, const std::function<bool()>& inFront, const std::function<bool()>& shows,
                 std::chrono::steady_clock::time_point deadline);

#else

// Built without xcb (no X11 fallbacks), or without XTest's headers.
inline Pasted PasteText(const std::string&, const std::function<bool()>&, const std::function<bool()>&,
                        std::chrono::steady_clock::time_point) {
  Pasted pasted;
#ifdef SELECTION_X11
  pasted.why = "no-xtest";
#else
  pasted.why = "no-x11";
#endif
  return pasted;
}

#endif

}  // namespace x11
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_PASTE_H_
