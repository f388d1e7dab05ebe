// The backend thread's own connection to the accessibility bus, for
// requests: a batch is written in one go and its answers are read on this
// thread, each within its own time, GIO making and reading the messages
// (GDBusMessage). No answer waits on another thread, as GDBus's would on its
// worker. Backend thread only.
#ifndef SELECTION_LINUX_WIRE_H_
#define SELECTION_LINUX_WIRE_H_

#include <gio/gio.h>

#include <string>
#include <vector>

#include "linux/holders.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {

// One request of a batch and, once exchanged, its answer.
struct Exchange {
  Object<GDBusMessage> call;     // a method call, its serial left to the wire
  Clock::time_point deadline;    // when it stops waiting for the answer
  Object<GDBusMessage> reply;    // the method return or error; null when none came
  bool timedOut = false;         // no answer came before the deadline
};

// Sends every call of `batch` to the bus at `address`, connecting first when
// need be, and waits for their answers. False, with nothing sent, when that
// bus is not one the wire can speak to (another transport than a Unix
// socket, or an authentication other than EXTERNAL), so that the batch goes
// over GDBus instead. A connection that breaks fails what waited on it, and
// is made again by the next batch.
bool ExchangeOverWire(const std::string& address, std::vector<Exchange>& batch);

// Closes the wire (the bus went away); the next batch connects again.
void CloseWire();

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_WIRE_H_
