// Notifications of change on macOS: one accessibility observer per followed
// application, shared by every subscriber that follows it, on a run loop the
// backend owns on a thread of its own, and the Accessibility permission's
// notification, registered from that thread. Portable C++ over platform.h.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "mac/backend.h"

namespace selection {
namespace impl {

const char* const kNotificationMode = "events";

namespace {

struct Notification {
  const char* name;
  bool front;  // the front application changes: every subscriber hears it
};

// kAXSelectedTextChangedNotification, kAXFocusedUIElementChangedNotification,
// the window notifications, kAXUIElementDestroyedNotification (posted by the
// application element when it quits) and the activation notifications.
const Notification kNotifications[] = {
    {"AXSelectedTextChanged", false},  {"AXFocusedUIElementChanged", false},
    {"AXFocusedWindowChanged", false}, {"AXMainWindowChanged", false},
    {"AXUIElementDestroyed", true},    {"AXApplicationActivated", true},
    {"AXApplicationDeactivated", true},
};

class Hub;

// One registered notification of one application.
class Registration final : public platform::NotificationTarget {
 public:
  Registration(Hub* hub, int32_t pid, bool front) : hub_(hub), pid_(pid), front_(front) {}
  void Notify() override;

 private:
  Hub* hub_;
  int32_t pid_;
  bool front_;
};

// The observer of one application, with its registrations.
struct Observed {
  ScopedValue element;
  ScopedValue observer;
  std::vector<std::pair<const char*, std::unique_ptr<Registration>>> registrations;
};

// The Accessibility permission changing: every subscriber hears it.
class PermissionChange final : public platform::NotificationTarget {
 public:
  explicit PermissionChange(Hub* hub) : hub_(hub) {}
  void Notify() override;

 private:
  Hub* hub_;
};

class Hub final : public platform::NotificationTarget {
 public:
  static Hub& Get() {
    static Hub* hub = new Hub();  // never destroyed: its thread may outlive main
    return *hub;
  }

  uint64_t Subscribe(ChangeCallback changed, void* context) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t id = next_id_++;
    subscribers_[id] = Subscriber{changed, context, 0, 0};
    if (!thread_.joinable()) {
      stopping_ = false;
      listening_ = false;
      thread_ = std::thread([this] { Run(); });
    }
    // The thread hears the permission before the subscriber's first read, so
    // that a change between that read and the registration is not missed.
    started_.wait(lock, [this] { return listening_; });
    return id;
  }

  void Follow(uint64_t id, int32_t pid) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = subscribers_.find(id);
    if (it == subscribers_.end() || it->second.pid == pid) return;
    it->second.pid = pid;
    SignalLocked();
  }

  void Unsubscribe(uint64_t id) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    std::thread ending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (subscribers_.erase(id) == 0) return;
      if (subscribers_.empty()) {
        stopping_ = true;
        ending = std::move(thread_);
      }
      SignalLocked();
    }
    if (ending.joinable()) ending.join();
  }

  // A notification of application `pid`.
  void Dispatch(int32_t pid, bool front) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, subscriber] : subscribers_) {
      if (front || subscriber.pid == pid) subscriber.changed(subscriber.context);
    }
  }

  // The hub's own source: the followed applications or the stopping flag
  // changed.
  void Notify() override { Reconcile(); }

 private:
  struct Subscriber {
    ChangeCallback changed;
    void* context;
    int32_t pid;
    int32_t observed = 0;  // the pid last reconciled for it (the hub's thread)
  };

  void SignalLocked() {
    if (loop_ && source_) platform::SignalRunLoopSource(loop_.get(), source_.get());
  }

  void Run() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      loop_ = ScopedValue(platform::CopyCurrentRunLoop());
      source_ = ScopedValue(platform::CreateRunLoopSource(this));
      if (loop_ && source_) platform::AddRunLoopSource(loop_.get(), source_.get());
    }
    const bool hears_permission = loop_ && source_ && platform::AddPermissionObserver(&permission_);
    Reconcile();
    {
      std::lock_guard<std::mutex> lock(mu_);
      listening_ = true;
    }
    started_.notify_all();
    if (loop_ && source_) platform::RunCurrentRunLoop();
    if (hears_permission) platform::RemovePermissionObserver(&permission_);
    for (auto& [pid, observed] : observed_) Stop(&observed);  // a loop that could not run
    observed_.clear();
    std::lock_guard<std::mutex> lock(mu_);
    source_.reset();
    loop_.reset();
  }

  // On the hub's thread: observers for the applications followed now, none
  // for the others; once stopping, none at all and the loop stops.
  void Reconcile() {
    std::set<int32_t> wanted;
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping = stopping_;
      if (!stopping) {
        for (const auto& [id, subscriber] : subscribers_) {
          if (subscriber.pid != 0) wanted.insert(subscriber.pid);
        }
      }
    }
    for (auto it = observed_.begin(); it != observed_.end();) {
      if (wanted.count(it->first) == 0) {
        Stop(&it->second);
        it = observed_.erase(it);
      } else {
        ++it;
      }
    }
    for (int32_t pid : wanted) {
      if (observed_.count(pid) == 0) Start(pid);
    }
    // A subscriber that follows an application now observed reads once more:
    // a change made between its read and the observer's start is not missed.
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& [id, subscriber] : subscribers_) {
        if (subscriber.observed == subscriber.pid) continue;
        subscriber.observed = subscriber.pid;
        if (observed_.count(subscriber.pid) != 0) subscriber.changed(subscriber.context);
      }
    }
    if (stopping && loop_) {
      if (source_) platform::RemoveRunLoopSource(loop_.get(), source_.get());
      platform::StopRunLoop(loop_.get());
    }
  }

  // An application that cannot be observed (no element, no observer) is
  // left to the subscribers' safety poll.
  void Start(int32_t pid) {
    if (!loop_) return;
    Observed observed;
    observed.element = ScopedValue(platform::CreateApplicationElement(pid));
    if (!observed.element) return;
    if (platform::CreateObserver(pid, observed.observer.receive()) != platform::kAXSuccess ||
        !observed.observer) {
      return;
    }
    for (const Notification& notification : kNotifications) {
      auto registration = std::make_unique<Registration>(this, pid, notification.front);
      if (platform::AddObserverNotification(observed.observer.get(), observed.element.get(),
                                            notification.name,
                                            registration.get()) == platform::kAXSuccess) {
        observed.registrations.emplace_back(notification.name, std::move(registration));
      }
    }
    if (observed.registrations.empty()) return;
    platform::Value source = platform::ObserverRunLoopSource(observed.observer.get());
    if (source == nullptr) {
      Stop(&observed);
      return;
    }
    platform::AddRunLoopSource(loop_.get(), source);
    observed_.emplace(pid, std::move(observed));
  }

  void Stop(Observed* observed) {
    platform::Value source = platform::ObserverRunLoopSource(observed->observer.get());
    if (source != nullptr) platform::RemoveRunLoopSource(loop_.get(), source);
    for (const auto& [name, registration] : observed->registrations) {
      platform::RemoveObserverNotification(observed->observer.get(), observed->element.get(),
                                           name);
    }
    observed->observer.reset();
    observed->element.reset();
    observed->registrations.clear();
  }

  std::mutex lifecycle_;  // Subscribe and Unsubscribe, across a thread's start and end
  std::mutex mu_;         // the subscribers, the flag and the loop's values
  std::map<uint64_t, Subscriber> subscribers_;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  bool listening_ = false;  // the thread has registered what it hears for every subscriber
  std::condition_variable started_;
  std::thread thread_;
  ScopedValue loop_;
  ScopedValue source_;
  std::map<int32_t, Observed> observed_;  // the hub's thread only
  PermissionChange permission_{this};
};

void Registration::Notify() { hub_->Dispatch(pid_, front_); }

void PermissionChange::Notify() { hub_->Dispatch(0, true); }

}  // namespace

uint64_t Subscribe(ChangeCallback changed, void* context) {
  return Hub::Get().Subscribe(changed, context);
}

void Follow(uint64_t subscription, int32_t pid) { Hub::Get().Follow(subscription, pid); }

void Unsubscribe(uint64_t subscription) { Hub::Get().Unsubscribe(subscription); }

}  // namespace impl
}  // namespace selection
