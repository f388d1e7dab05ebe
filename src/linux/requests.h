// Requests to applications over libatspi: each within the running call's
// bounds, and none to an application that did not answer its last request
// until it is heard from again.
#ifndef SELECTION_LINUX_REQUESTS_H_
#define SELECTION_LINUX_REQUESTS_H_

#include <atspi/atspi.h>

#include <string>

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
