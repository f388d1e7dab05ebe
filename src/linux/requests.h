// Requests to applications over libatspi: each within the running call's
// bounds, and none to an application that did not answer its last request
// until it is heard from again.
#ifndef SELECTION_LINUX_REQUESTS_H_
#define SELECTION_LINUX_REQUESTS_H_

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <string>
#include <vector>

#include "linux/holders.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {

// The bus name of the application `accessible` belongs to ("" for none).
std::string ApplicationOf(AtspiAccessible* accessible);

// Whether `application` answered its last request, or has been heard from
// since (an event, or an answer to the ping sent when it did not answer).
bool Answering(const std::string& application);
// Something came from `application`: it answers again.
void HeardFrom(const std::string& application);
// Forgets everything about `application` (it left the bus), or about every
// application (the bus went away) when `application` is empty.
void ForgetApplication(const std::string& application);

// Makes one request of the application `target` belongs to: `ask(GError**)`
// is the libatspi call. Without asking, fails when the running call has no
// request or time left or when that application is not answering. A request
// that used (nearly) all its time marks the application as not answering,
// and one that used all of it failed, whatever libatspi made of it: some of
// its calls answer a timeout with what they knew before. True when the
// request was made and succeeded.
template <typename Ask>
bool Request(AtspiAccessible* target, Ask ask);

// For a libatspi call that tells failure by a null answer instead of an
// error: marks the request as failed.
inline void FailIfNull(const void* answer, GError** error) {
  if (answer == nullptr && *error == nullptr) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "no answer");
  }
}

// Requests of one element sent together and awaited together, so that all
// of them cost one round trip: each counts in the running call's budget as
// one request, and the batch as a whole as one towards whether its
// application answers.
class Batch {
 public:
  explicit Batch(AtspiAccessible* target) : target_(target) {}
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Adds a call of `method` of AT-SPI's `interface` (e.g. "Text"), with
  // `first`... as for dbus_message_append_args (DBUS_TYPE_INVALID-ended);
  // its index among the batch's answers.
  size_t Add(const char* interface, const char* method, int first = DBUS_TYPE_INVALID, ...);
  // Sends them and waits for every answer within the running call's bounds;
  // false when the batch could not be sent or the application did not answer.
  bool Send();
  // The arguments of answer `index` (dbus_message_get_args), false when that
  // request failed or answered otherwise.
  bool Get(size_t index, int first, ...);

 private:
  AtspiAccessible* target_;
  std::vector<DBusMessage*> calls_;
  std::vector<DBusMessage*> answers_;
  bool failed_ = false;
};

// The states of `accessible`; null when they could not be read.
Object<AtspiStateSet> StatesOf(AtspiAccessible* accessible);

// ---- Implementation

// Sets libatspi's timeout for the next request; false when none may be made.
bool StartRequest(AtspiAccessible* target, const std::string& application, Clock::time_point* started,
                  std::chrono::milliseconds* timeout);
// Records the outcome of a request started by StartRequest; whether it failed.
bool EndRequest(const std::string& application, Clock::time_point started,
                std::chrono::milliseconds timeout, bool failed);

template <typename Ask>
bool Request(AtspiAccessible* target, Ask ask) {
  if (target == nullptr) return false;
  const std::string application = ApplicationOf(target);
  Clock::time_point started;
  std::chrono::milliseconds timeout;
  if (!StartRequest(target, application, &started, &timeout)) return false;
  Error error;
  ask(error.out());
  return !EndRequest(application, started, timeout, static_cast<bool>(error));
}

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_REQUESTS_H_
