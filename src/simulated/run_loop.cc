// The calling thread's run loop on the simulated desktop, which has none to
// turn: it is never the main run loop, so the backend never turns it.
#include "platform.h"

namespace selection {
namespace platform {

bool CurrentRunLoopIsMain() { return false; }
bool CurrentRunLoopIsRunning() { return false; }
void RunCurrentRunLoopOnce() {}

}  // namespace platform
}  // namespace selection
