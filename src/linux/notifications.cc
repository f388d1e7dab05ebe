// Notifications of change on Linux, from AT-SPI's events on the backend
// thread: a text selection changed in the front application, the focus
// moved, a window was activated or deactivated, an application left the
// accessibility bus; and, for the applications that AT-SPI does not see, from
// the X server on the connection the X11 fallbacks use: PRIMARY changed
// owner, another window became active; from the Wayland compositor: another
// window in front, a new primary selection; and, from the session bus, toolkit
// accessibility switched on or off, the accessibility bus coming or going.
// The events are listened to only while a subscription exists, so that
// without a watcher none of them is sent.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"
#include "linux/bus.h"
#include "linux/compositor.h"
#include "linux/front.h"
#include "linux/requests.h"
#include "linux/thread.h"
#include "linux/x11.h"

namespace selection {
namespace impl {

const char* const kNotificationMode = "events";

namespace {

// Events that tell of a change only when the front application sends them.
const char* const kFromFront[] = {"object:text-selection-changed"};
// Events that tell of a change whoever sends them: the front application
// may be changing hands.
const char* const kFromAny[] = {
    "object:state-changed:focused",
    "object:state-changed:active",
    "window:activate",
    "window:deactivate",
};

// Subscriptions, and the event subscriptions made for them. Never destroyed.
// A subscription is followed whatever its application: every event above
// tells about the front one, which is the only one a watcher reads.
class Hub {
 public:
  static Hub& Get() {
    static Hub* hub = new Hub();
    return *hub;
  }

  uint64_t Add(ChangeCallback changed, void* context) {
    std::lock_guard<std::mutex> hold(lock_);
    const uint64_t id = next_++;
    subscribers_[id] = Subscriber{changed, context};
    if (subscribers_.size() == 1) linux_backend::Queue([this] { Listen(); });
    return id;
  }

  // Holds the lock that Notify holds while it calls, so that once this
  // returns the subscriber is never called again.
  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    if (subscribers_.erase(id) != 0 && subscribers_.empty()) linux_backend::Queue([this] { Listen(); });
  }

 private:
  struct Subscriber {
    ChangeCallback changed;
    void* context;
  };

  // Backend thread: listens for the events while anyone subscribes, and
  // stops when nobody does. Queued on every first subscription and every
  // last unsubscription; it looks at how things stand when it runs.
  void Listen() {
    bool wanted;
    {
      std::lock_guard<std::mutex> hold(lock_);
      wanted = !subscribers_.empty();
    }
    if (wanted == listening_) return;
    listening_ = wanted;
    if (!wanted) {
      for (uint64_t event : events_) linux_backend::Unsubscribe(event);
      events_.clear();
      linux_backend::x11::StopWatching();
      linux_backend::compositor::StopWatching();
      return;
    }
    linux_backend::x11::Watch(linux_backend::BackendContext(), [this] { Notify(); });
    linux_backend::compositor::Watch([this] { Notify(); });
    for (const char* type : kFromFront) {
      events_.push_back(linux_backend::Subscribe(type, [this](const linux_backend::AccessibleEvent& event) {
        const std::string front = linux_backend::KnownFrontApplication();
        if (front.empty() || front == event.source.bus) Notify();
      }));
    }
    for (const char* type : kFromAny) {
      events_.push_back(linux_backend::Subscribe(type, [this](const linux_backend::AccessibleEvent&) { Notify(); }));
    }
    if (!goneHandled_) {
      goneHandled_ = true;
      // Which application was in front may already be forgotten when this
      // hears that one left: any leaving counts.
      linux_backend::OnApplicationGone([this](const std::string&) {
        if (listening_) Notify();
      });
      // Accessibility allowed or taken back: the next read answers anew.
      linux_backend::OnAccessibilityChanged([this] {
        if (listening_) Notify();
      });
    }
    linux_backend::HearAccessibilityChanges();
  }

  // Backend thread. Each call is cheap and returns at once (the subscriber
  // coalesces), so that the events after it are handled without delay.
  void Notify() {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& entry : subscribers_) entry.second.changed(entry.second.context);
  }

  std::mutex lock_;
  uint64_t next_ = 1;                           // guarded by lock_
  std::map<uint64_t, Subscriber> subscribers_;  // guarded by lock_
  bool listening_ = false;                      // backend thread only
  bool goneHandled_ = false;                    // backend thread only
  std::vector<uint64_t> events_;                // backend thread only
};

}  // namespace

uint64_t Subscribe(ChangeCallback changed, void* context) { return Hub::Get().Add(changed, context); }

// The events name the front application's changes whichever it is.
void Follow(uint64_t, int32_t) {}

void Unsubscribe(uint64_t subscription) { Hub::Get().Remove(subscription); }

}  // namespace impl
}  // namespace selection
