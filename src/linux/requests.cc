// Requests to applications: the running call's bounds and which
// applications answer.
#include "linux/requests.h"

#include <algorithm>
#include <unordered_map>

#include "linux/bus.h"

namespace selection {
namespace linux_backend {

namespace {

// How long an application that did not answer is left alone at least: the
// first time, then twice as long after each further request it did not
// answer, up to the longest. Answers to other requests meanwhile do not
// start it over: only as long a time without a request it did not answer
// does. Each request that times out costs libatspi a little memory it never
// frees, so such requests are kept rare.
constexpr std::chrono::milliseconds kFirstQuiet{1000};
constexpr std::chrono::milliseconds kLongestQuiet{30000};

struct Silence {
  Clock::time_point until;   // not asked before then
  Clock::time_point last;    // when it last did not answer
  int strikes = 0;           // requests in a row it did not answer
  bool heard = false;        // heard from since its last unanswered request
  bool pinging = false;      // a ping is on its way to it
};

// Applications that did not answer their last request, by bus name. Backend
// thread only; never destroyed.
std::unordered_map<std::string, Silence>& Silent() {
  static auto* silent = new std::unordered_map<std::string, Silence>();
  return *silent;
}

// Asks the bus whether `application` answers at all; its answer counts as
// being heard from.
void Ping(const std::string& application, Silence& silence) {
  if (silence.pinging) return;
  silence.pinging = true;
  PingApplication(application, [application](bool answered) {
    auto found = Silent().find(application);
    if (found == Silent().end()) return;
    found->second.pinging = false;
    if (answered) found->second.heard = true;
  });
}

}  // namespace

std::string ApplicationOf(AtspiAccessible* accessible) {
  if (accessible == nullptr || accessible->parent.app == nullptr ||
      accessible->parent.app->bus_name == nullptr) {
    return std::string();
  }
  return accessible->parent.app->bus_name;
}

bool Answering(const std::string& application) {
  auto found = Silent().find(application);
  if (found == Silent().end()) return true;
  Silence& silence = found->second;
  if (Clock::now() < silence.until) return false;
  if (silence.heard) return true;
  Ping(application, silence);
  return false;
}

void HeardFrom(const std::string& application) {
  auto found = Silent().find(application);
  if (found != Silent().end()) found->second.heard = true;
}

void ForgetApplication(const std::string& application) {
  if (application.empty()) {
    Silent().clear();
  } else {
    Silent().erase(application);
  }
}

bool StartRequest(AtspiAccessible* target, const std::string& application, Clock::time_point* started,
                  std::chrono::milliseconds* timeout) {
  KeepApplication(target->parent.app);
  if (!Answering(application)) return false;
  *timeout = CurrentBudget().Take();
  if (timeout->count() <= 0) return false;
  atspi_set_timeout(static_cast<gint>(timeout->count()), -1);  // -1: no grace for starting applications
  *started = Clock::now();
  return true;
}

bool EndRequest(const std::string& application, Clock::time_point started,
                std::chrono::milliseconds timeout, bool failed) {
  const Clock::duration elapsed = Clock::now() - started;
  if (elapsed >= timeout) failed = true;
  if (elapsed < timeout * 9 / 10) {
    // An answer, though maybe an error: it answers.
    auto found = Silent().find(application);
    if (found == Silent().end()) return failed;
    if (Clock::now() - found->second.last >= kLongestQuiet) {
      Silent().erase(found);
    } else {
      found->second.heard = true;
    }
    return failed;
  }
  Silence& silence = Silent()[application];
  silence.last = Clock::now();
  silence.strikes = std::min(silence.strikes + 1, 16);
  const auto quiet = std::min<std::chrono::milliseconds>(kFirstQuiet * (1 << (silence.strikes - 1)),
                                                          kLongestQuiet);
  silence.until = Clock::now() + quiet;
  silence.heard = false;
  Ping(application, silence);
  return failed;
}

Object<AtspiStateSet> StatesOf(AtspiAccessible* accessible) {
  Object<AtspiStateSet> states;
  if (!Request(accessible, [&](GError** error) {
        states.reset(atspi_accessible_get_state_set(accessible));
        FailIfNull(states.get(), error);
      })) {
    return nullptr;
  }
  return states;
}

}  // namespace linux_backend
}  // namespace selection
