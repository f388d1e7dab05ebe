// The front application and its focused element, kept up to date from
// AT-SPI's events on the backend thread: window activation and deactivation,
// focus changes, applications leaving the bus. Applications are asked one by
// one only where no event has told yet. Backend thread only.
#ifndef SELECTION_LINUX_FRONT_H_
#define SELECTION_LINUX_FRONT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "linux/atspi.h"

namespace selection {
namespace linux_backend {

struct Front {
  std::string application;  // its bus name; "" for none
  int32_t pid = 0;          // 0 for none
  Node window;
};

// Subscribes to the events that keep the front application known; once.
void TrackFront();

// The application whose window is active, within the running call's bounds.
// Where applications must be asked, that of the process `focusedPid` gives
// (when given; called only then) is asked first.
Front FindFront(const std::function<int32_t()>& focusedPid = {});

// The application of process `pid` (the X server's active window's), with
// its active window, else its first: events only tell which of its windows
// that is. An empty Front when no application of that process is on the bus.
Front FrontOfProcess(int32_t pid);

// The name of `front`'s process (ProcessName), kept for as long as its
// application stays on the bus: a process that runs another program closes
// its connection to the bus as it does.
std::optional<std::string> NameOfFront(const Front& front);

// The bus name of the front application as the events last told, "" when
// nothing is known to be in front; asks nothing.
std::string KnownFrontApplication();

// The focused element of `front`'s active window; empty when it has none or
// it cannot be found within the running call's bounds.
Node FocusedElement(const Front& front);

// Forgets what `front`'s focused element was (it could not be read), so that
// the next FocusedElement asks.
void ForgetFocus(const Front& front);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_FRONT_H_
