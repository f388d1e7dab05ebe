// Requests to applications: the running call's bounds and which
// applications answer.
#include "linux/requests.h"

#include <algorithm>
#include <cstdarg>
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
  AttachApplication(target->parent.app);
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

Batch::~Batch() {
  for (DBusMessage* message : calls_) dbus_message_unref(message);
  for (DBusMessage* message : answers_) {
    if (message != nullptr) dbus_message_unref(message);
  }
}

size_t Batch::Add(const char* interface, const char* method, int first, ...) {
  const std::string name = std::string("org.a11y.atspi.") + interface;
  AtspiObject* object = target_ != nullptr ? &target_->parent : nullptr;
  DBusMessage* call = object != nullptr && object->app != nullptr && object->path != nullptr
                          ? dbus_message_new_method_call(object->app->bus_name, object->path,
                                                         name.c_str(), method)
                          : nullptr;
  if (call == nullptr) {
    failed_ = true;
    return calls_.size();
  }
  va_list arguments;
  va_start(arguments, first);
  if (!dbus_message_append_args_valist(call, first, arguments)) failed_ = true;
  va_end(arguments);
  calls_.push_back(call);
  return calls_.size() - 1;
}

bool Batch::Send() {
  if (failed_ || calls_.empty() || target_->parent.app->bus == nullptr) return false;
  // The first request is the one StartRequest counts; the rest are counted here.
  const std::string application = ApplicationOf(target_);
  Clock::time_point started;
  std::chrono::milliseconds timeout;
  if (!StartRequest(target_, application, &started, &timeout)) return false;
  for (size_t i = 1; i < calls_.size(); ++i) {
    if (CurrentBudget().Take().count() <= 0) return false;
  }
  DBusConnection* bus = target_->parent.app->bus;
  std::vector<DBusPendingCall*> pending(calls_.size(), nullptr);
  for (size_t i = 0; i < calls_.size(); ++i) {
    dbus_connection_send_with_reply(bus, calls_[i], &pending[i], static_cast<int>(timeout.count()));
  }
  // Waits as libatspi does, reading (and handling) what comes until every
  // answer is in or the time is up; blocking on each call would wait its
  // whole timeout again for each.
  const Clock::time_point until = started + timeout;
  for (;;) {
    const bool all = std::all_of(pending.begin(), pending.end(), [](DBusPendingCall* call) {
      return call == nullptr || dbus_pending_call_get_completed(call);
    });
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (all || left.count() <= 0) break;
    if (!dbus_connection_read_write_dispatch(bus, static_cast<int>(left.count()))) break;
  }
  answers_.assign(calls_.size(), nullptr);
  bool answered = true;
  for (size_t i = 0; i < calls_.size(); ++i) {
    if (pending[i] != nullptr && dbus_pending_call_get_completed(pending[i])) {
      answers_[i] = dbus_pending_call_steal_reply(pending[i]);
    } else if (pending[i] != nullptr) {
      dbus_pending_call_cancel(pending[i]);
    }
    if (pending[i] != nullptr) dbus_pending_call_unref(pending[i]);
    if (answers_[i] == nullptr) answered = false;
  }
  return !EndRequest(application, started, timeout, !answered);
}

bool Batch::Get(size_t index, int first, ...) {
  if (index >= answers_.size() || answers_[index] == nullptr ||
      dbus_message_get_type(answers_[index]) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    return false;
  }
  va_list arguments;
  va_start(arguments, first);
  const bool read = dbus_message_get_args_valist(answers_[index], nullptr, first, arguments);
  va_end(arguments);
  return read;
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
