// D-Bus addresses the requests' connections are made to: an application's
// own (AT-SPI's GetApplicationBusAddress; a Unix socket only, named by path
// or in the abstract namespace, that the application's own process listens
// at) and the accessibility bus's (no transport that runs a program). Plain
// C++ and sockets, for the backend thread and the unit tests.
#ifndef SELECTION_LINUX_ADDRESSES_H_
#define SELECTION_LINUX_ADDRESSES_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>

namespace selection {
namespace linux_backend {

// A Unix socket address from a D-Bus address.
struct SocketAddress {
  std::string entry;  // the address entry as given, which libdbus opens
  sockaddr_un address{};
  socklen_t length = 0;
};

// The first entry of a D-Bus address list when it is "unix:" with exactly
// one of path= or abstract= (and at most a guid=), its values well escaped;
// none for any other transport or key (tmpdir=, dir=, runtime= only listen;
// unixexec:, tcp: and the rest are not an application's socket).
std::optional<SocketAddress> ParseOwnAddress(const std::string& list);

// Whether the bus address list `list` names only transports that connect
// to a listener: unix: (path= or abstract=), tcp: and nonce-tcp:; never
// unixexec:, autolaunch: or another that starts or looks up a program.
bool BusAddressTaken(const std::string& list);

// Whether process `pid` itself listens at the other end of the connected
// Unix socket `fd` (SO_PEERCRED).
bool ServedBy(int fd, int32_t pid);

// Whether `address` takes a connection at once (never waiting: a listener
// whose backlog is full does not) from process `pid` itself.
bool ListensAt(const SocketAddress& address, int32_t pid);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_ADDRESSES_H_
