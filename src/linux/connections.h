// The requests' connections, libdbus-1 private connections of the backend
// thread's own: to the accessibility bus, and to each application that
// takes connections of its own (AT-SPI's GetApplicationBusAddress), so that
// its answers do not pass through the bus daemon. A batch's calls to one
// connection are written in one write where its socket takes them at once
// (else libdbus writes them as it takes them), and their answers are read on
// this thread as libdbus's watches ask, each within its own time; a reply
// counts only from the party its request went to (replies.h). Between
// batches each connection's socket is read on the backend thread's context
// and whatever arrives is dropped, so that nothing waits unread. The
// messages are made and read with libdbus alone (messages.h). Backend thread only.
#ifndef SELECTION_LINUX_CONNECTIONS_H_
#define SELECTION_LINUX_CONNECTIONS_H_

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "linux/holders.h"
#include "linux/messages.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {

// The longest message a connection takes (32 MB, libdbus's default): a
// peer announcing a longer one is disconnected before it is read.
constexpr long kLongestMessage = 32L * 1024 * 1024;

// A method call.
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
  Message reply;                 // the method return or error; null when none came
  bool timedOut = false;         // no answer came before the deadline
  bool peerFailed = false;       // the application's own address could not be spoken to
};

// What tells one call from another: its destination, path, interface,
// member and arguments, as bytes.
std::string IdentityOf(const std::string& destination, const std::string& path, const std::string& interface,
                       const std::string& member, GVariant* parameters);

// Sends every call of `batch`, each to its peer where it has one (a Unix
// socket that process `peerPid` itself listens at, else it is refused),
// else to the bus at `bus`, connecting first when need be (the bus's Hello
// goes first, unawaited), and waits for their answers. A connection that
// breaks fails what waited on it, and is made again by the next batch; a
// peer that cannot be spoken to, or does not agree to the authentication
// within a moment, fails its calls with `peerFailed`.
void ExchangeBatch(const std::string& bus, std::vector<Exchange>& batch);

// Closes the connection to `peer` (its application left); every connection,
// the bus's too, when `peer` is empty (the bus went away).
void CloseConnections(const std::string& peer = std::string());

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_CONNECTIONS_H_
