// Which reply may answer a request: only one from the party the request went
// to, on the connection it went over. Plain C++, for the backend thread and
// the unit tests.
#ifndef SELECTION_LINUX_REPLIES_H_
#define SELECTION_LINUX_REPLIES_H_

#include <cstring>
#include <string>

namespace selection {
namespace linux_backend {

// The bus daemon's own name: no client can send as it.
constexpr const char kBusDaemon[] = "org.freedesktop.DBus";

// Whether a destination is a unique name (":1.42"), which names one
// connection for as long as it lives.
inline bool IsUniqueName(const std::string& name) { return !name.empty() && name[0] == ':'; }

// Whether a reply (an error when `error`) from `sender` answers a request
// to `destination`. Over an application's own socket (`overBus` false) only
// that application is at the other end: whatever it answers is its own.
// Over the bus, whose daemon writes every message's sender, the sender must
// be the one the request went to: `destination` itself when it is a unique
// name or the daemon's, else `owner`, the unique name the daemon said owns
// `destination` (empty while not known: nothing is taken). The daemon's own
// errors (no such name, the destination left) answer any request.
inline bool ReplyAccepted(bool overBus, const std::string& destination, const std::string& owner,
                          const char* sender, bool error) {
  if (!overBus) return true;
  if (sender == nullptr || *sender == '\0') return false;
  if (error && std::strcmp(sender, kBusDaemon) == 0) return true;
  if (IsUniqueName(destination) || destination == kBusDaemon) return destination == sender;
  return !owner.empty() && owner == sender;
}

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_REPLIES_H_
