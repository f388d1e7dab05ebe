// Requests to applications, over the requests' own connections
// (connections.h): sent together, awaited together within the running call's bounds, each answer's
// type checked before it is handed out, and none to an application that did
// not answer its last request until it is heard from again. Backend thread only.
#ifndef SELECTION_LINUX_REQUESTS_H_
#define SELECTION_LINUX_REQUESTS_H_

#include <gio/gio.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "linux/atspi.h"
#include "linux/holders.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {

// Whether `application` answered its last request, or has been heard from
// since (an event, or an answer to the ping sent when it did not answer).
bool Answering(const std::string& application);
// Until when `application` is left alone, because it did not answer; absent
// while it answers. A time gone by: until it answers the ping sent to it.
std::optional<Clock::time_point> LeftAloneUntil(const std::string& application);
// Something came from `application`: it answers again.
void HeardFrom(const std::string& application);
// Forgets everything about `application` (it left the bus), or about every
// application (the bus went away) when `application` is empty.
void ForgetApplication(const std::string& application);

// Requests sent together and awaited together, so that all of them cost one
// round trip: each counts as one request of the running call's budget.
class Calls {
 public:
  Calls() = default;
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  // When a request that asks no text goes: at once, or beside the requests
  // for text that wait for their objects' roles (at once when none waits),
  // so that a round trip that only decides whether text may be asked asks
  // nothing else.
  enum class When { kAtOnce, kWithText };

  // Adds a call of `method` of `interface` on `target`, with `parameters` (a
  // tuple, or null for none; a floating one is taken), whose answer must be
  // of `replyType`; its index among the answers.
  size_t Add(const Node& target, const char* interface, const char* method, GVariant* parameters,
             const char* replyType, When when = When::kAtOnce);
  // Adds the read of property `name` of `interface` on `target`.
  size_t AddProperty(const Node& target, const char* interface, const char* name);
  // Sends them and waits for every answer within the running call's bounds.
  // A request to an application that is not answering, or beyond the call's
  // bounds, is not sent and fails.
  void Send();

  // The answer of request `index`, of the type asked; null when it failed.
  GVariant* Reply(size_t index) const;
  // The value of property request `index` when it is of `type`, else null.
  Variant Property(size_t index, const char* type) const;
  // Whether every request was answered without an error.
  bool AllAnswered() const;
  size_t size() const { return requests_.size(); }

  // One request and, once sent, how it ended.
  struct Request {
    Node target;
    std::string interface;
    std::string method;
    Variant parameters;
    std::string replyType;
    When when = When::kAtOnce;
    Variant reply;
    bool timedOut = false;
    bool remoteError = false;
  };
  const Request& request(size_t index) const { return requests_[index]; }

 private:
  std::vector<Request> requests_;
};

// Whether `object` was found a password field by a role this call asked.
// A request for text (the Text interface, its properties) never goes to an
// object whose role this call has not been told yet: its role is asked
// first, and the request goes only when it is no password field.
bool KnownPasswordField(const Node& object);

// One request, as Calls makes it: its answer, or null.
Variant Ask(const Node& target, const char* interface, const char* method, GVariant* parameters,
            const char* replyType);
// One property read: its value when of `type`, else null.
Variant AskProperty(const Node& target, const char* interface, const char* name, const char* type);

// Reads an object reference "(so)"; an empty Node for a null reference or another type.
Node NodeOf(GVariant* reference);
// Whether bit `state` is set in a GetState answer's "au" words.
bool HasState(GVariant* words, int state);
// Whether an "as" of interface names holds `name`.
bool HasInterface(GVariant* names, const char* name);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_REQUESTS_H_
