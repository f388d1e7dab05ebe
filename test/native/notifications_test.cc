// Accessibility observers and run loops on the simulated desktop, and the
// backend's notifications of change over them: registrations and their
// results, misuse recorded as faults, deliveries on the backend's own thread,
// subscriptions made and ended from many threads (run under ThreadSanitizer:
// the "Threads" in the name).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mac/backend.h"
#include "desktop_fixture.h"

namespace {

namespace impl = selection::impl;
namespace platform = selection::platform;
using selection::ScopedValue;
using ::testing::ElementsAre;

const char* const kTwoApps = R"({
  "trusted": true, "frontmost": 501,
  "applications": [
    {"pid": 501, "executable": "/bin/editor",
     "attributes": {"AXFocusedUIElement": {"id": "doc", "AXRole": "AXTextArea", "AXSelectedText": "Hello"}}},
    {"pid": 502, "executable": "/bin/other"}
  ]
})";

class Target final : public platform::NotificationTarget {
 public:
  void Notify() override { ++calls; }
  std::atomic<int> calls{0};
};

// Counts a subscription's calls and lets a test wait for them.
struct Counter {
  static void Changed(void* context) {
    auto* counter = static_cast<Counter*>(context);
    std::lock_guard<std::mutex> lock(counter->mu);
    ++counter->calls;
    counter->changed.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= count; });
  }
  std::mutex mu;
  std::condition_variable changed;
  int calls = 0;
};

using SimulatedObservers = DesktopTest;

TEST_F(SimulatedObservers, RegistrationsAnswerAsThePlatformDoes) {
  Load(kTwoApps);
  Target target;
  ScopedValue editor(platform::CreateApplicationElement(501));
  ScopedValue other(platform::CreateApplicationElement(502));
  ScopedValue unlisted(platform::CreateApplicationElement(700));
  ScopedValue observer;
  ASSERT_EQ(platform::CreateObserver(501, observer.receive()), 0);
  ScopedValue stranger;
  ASSERT_EQ(platform::CreateObserver(700, stranger.receive()), 0);
  ScopedValue none;
  EXPECT_EQ(platform::CreateObserver(0, none.receive()), -25201);
  EXPECT_FALSE(none);
  const struct {
    bool add;
    platform::Value observer;
    platform::Value element;
    platform::AXResult result;
  } cases[] = {
      {true, observer.get(), editor.get(), 0},
      {true, observer.get(), editor.get(), -25209},   // already registered
      {true, observer.get(), other.get(), -25201},    // another application's element
      {true, stranger.get(), unlisted.get(), -25204}, // an application that is not there
      {false, observer.get(), editor.get(), 0},
      {false, observer.get(), editor.get(), -25210},  // not registered
  };
  for (const auto& row : cases) {
    const platform::AXResult result =
        row.add ? platform::AddObserverNotification(row.observer, row.element, "AXSelectedTextChanged", &target)
                : platform::RemoveObserverNotification(row.observer, row.element, "AXSelectedTextChanged");
    EXPECT_EQ(result, row.result) << (row.add ? "add" : "remove");
  }
  EXPECT_THAT(CallsOf("AXObserverCreate"),
              ElementsAre(R"({"op":"AXObserverCreate","pid":501,"result":0})",
                          R"({"op":"AXObserverCreate","pid":700,"result":0})",
                          R"({"op":"AXObserverCreate","pid":0,"result":-25201})"));
  EXPECT_THAT(CallsOf("AXObserverAddNotification")[0],
              R"({"op":"AXObserverAddNotification","element":"app:501","notification":"AXSelectedTextChanged","result":0})");
  // Observers are live values until released.
  EXPECT_EQ(selection::simulated::LiveValues(), 5);
}

TEST_F(SimulatedObservers, MisuseIsAFault) {
  Load(kTwoApps);
  Target target;
  ScopedValue element(platform::CreateApplicationElement(501));
  EXPECT_EQ(platform::AddObserverNotification(element.get(), element.get(), "AXSelectedTextChanged", &target),
            -25201);
  ScopedValue observer;
  ASSERT_EQ(platform::CreateObserver(501, observer.receive()), 0);
  EXPECT_EQ(platform::AddObserverNotification(observer.get(), element.get(), "AXSelectedTextChanged", nullptr),
            -25201);
  platform::StopRunLoop(observer.get());
  EXPECT_THAT(selection::simulated::Faults(),
              ElementsAre(::testing::HasSubstr("observer call on a non-observer"),
                          ::testing::HasSubstr("null parameter"),
                          ::testing::HasSubstr("run-loop call on a non-run-loop")));
  selection::simulated::Reset();  // the faults were the point
}

// A post reaches the observer's target on the thread that runs its loop, once
// per post and only for a registered name; a post is recorded with the
// number of observers that got it.
TEST_F(SimulatedObservers, PostsAreDeliveredOnTheLoopsThreads) {
  Load(kTwoApps);
  Target target;
  Target wake;
  std::atomic<platform::Value> loop{nullptr};
  ScopedValue element(platform::CreateApplicationElement(501));
  ScopedValue observer;
  ASSERT_EQ(platform::CreateObserver(501, observer.receive()), 0);
  ASSERT_EQ(platform::AddObserverNotification(observer.get(), element.get(), "AXSelectedTextChanged", &target), 0);
  std::thread thread([&] {
    ScopedValue own(platform::CopyCurrentRunLoop());
    platform::AddRunLoopSource(own.get(), platform::ObserverRunLoopSource(observer.get()));
    loop = own.get();
    platform::RunCurrentRunLoop();
    platform::RemoveRunLoopSource(own.get(), platform::ObserverRunLoopSource(observer.get()));
  });
  while (loop.load() == nullptr) std::this_thread::yield();
  selection::simulated::Post(501, "AXSelectedTextChanged");
  selection::simulated::Post(501, "AXFocusedWindowChanged");
  selection::simulated::Post(502, "AXSelectedTextChanged");
  selection::simulated::Post(501, "AXSelectedTextChanged");
  while (target.calls < 2) std::this_thread::yield();
  platform::StopRunLoop(loop);
  thread.join();
  EXPECT_EQ(target.calls, 2);
  EXPECT_THAT(CallsOf("post"),
              ElementsAre(R"({"op":"post","pid":501,"notification":"AXSelectedTextChanged","observers":1})",
                          R"({"op":"post","pid":501,"notification":"AXFocusedWindowChanged","observers":0})",
                          R"({"op":"post","pid":502,"notification":"AXSelectedTextChanged","observers":0})",
                          R"({"op":"post","pid":501,"notification":"AXSelectedTextChanged","observers":1})"));
  ASSERT_EQ(platform::RemoveObserverNotification(observer.get(), element.get(), "AXSelectedTextChanged"), 0);
}

// Subscriptions made, moved and ended from many threads while notifications
// are posted: each ends cleanly, and with the last the backend's thread and
// every value it held are gone.
TEST_F(SimulatedObservers, SubscriptionsFromManyThreads) {
  Load(kTwoApps);
  std::atomic<bool> posting{true};
  std::thread poster([&] {
    while (posting) {
      selection::simulated::Post(501, "AXSelectedTextChanged");
      selection::simulated::Post(502, "AXApplicationActivated");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 20; ++round) {
        Counter counter;
        const uint64_t id = impl::Subscribe(&Counter::Changed, &counter);
        impl::Follow(id, 501 + (t + round) % 2);
        EXPECT_TRUE(counter.WaitFor(1));
        impl::Follow(id, 0);
        impl::Unsubscribe(id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  posting = false;
  poster.join();
  // The last subscription's end waited for the thread, which released all.
  EXPECT_EQ(selection::simulated::LiveValues(), 0);
}

}  // namespace
