// The backend thread's own connections for requests: to the accessibility
// bus, and to each application that takes connections of its own (AT-SPI's
// GetApplicationBusAddress), so that its answers do not pass through the
// bus daemon. A batch is written in one go and its answers are read on this
// thread, each within its own time, GIO making and reading the messages
// (GDBusMessage): no answer waits on another thread, as GDBus's would on its
// worker. Backend thread only.
#ifndef SELECTION_LINUX_WIRE_H_
#define SELECTION_LINUX_WIRE_H_

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "linux/holders.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {

// A method call, as the wire writes it.
struct MethodCall {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
  Variant parameters;      // a tuple; null for none
  bool autoStart = false;  // whether the bus may start the destination for it
};

// One request of a batch and, once exchanged, its answer.
struct Exchange {
  MethodCall call;
  Clock::time_point deadline;    // when it stops waiting for the answer
  std::string peer;              // the application's own address; empty for the bus
  int32_t peerPid = 0;           // the process that must be listening there
  Object<GDBusMessage> reply;    // the method return or error; null when none came
  bool timedOut = false;         // no answer came before the deadline
  bool peerFailed = false;       // the application's own address could not be spoken to
};

// What tells one call from another: its destination, path, interface,
// member and arguments, as bytes.
std::string IdentityOf(const std::string& destination, const std::string& path, const std::string& interface,
                       const std::string& member, GVariant* parameters);

// Sends every call of `batch`, each to its peer where it has one (a socket
// that process `peerPid` itself listens at, else it is refused), else to the
// bus at `bus`, connecting first when need be, and waits for their
// answers. False, with nothing sent, when that bus is not one the wire can
// speak to (another transport than a Unix socket, or an authentication other
// than EXTERNAL), so that the batch goes over GDBus instead. A connection
// that breaks fails what waited on it, and is made again by the next batch;
// a peer that cannot be spoken to, or does not agree to the authentication
// within a moment, fails its calls with `peerFailed`.
bool ExchangeOverWire(const std::string& bus, std::vector<Exchange>& batch);

// Closes the connection to `peer` (its application left); every connection,
// the bus's too, when `peer` is empty (the bus went away).
void CloseWire(const std::string& peer = std::string());

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_WIRE_H_
