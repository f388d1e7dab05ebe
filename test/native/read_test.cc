// The backend's read from many threads at once, as the worker pool calls it:
// hung applications against each read's deadline, and Copy fallbacks that
// share the one pasteboard. Afterwards no platform value is left unreleased
// and no misuse was seen. Run under ThreadSanitizer by scripts/sanitize.sh
// (its filter picks these by the "Concurrent" in the name).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mac/backend.h"
#include "desktop_fixture.h"

namespace {

namespace impl = selection::impl;
namespace simulated = selection::simulated;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 6;

const char* const kHungScene = R"({
  "trusted": true,
  "frontmost": 501,
  "applications": [{
    "pid": 501,
    "attributes": {
      "AXFocusedUIElement": {"id": "doc", "AXRole": "AXTextArea",
                             "AXSelectedText": {"$hang": true, "$then": "late"}}
    }
  }]
})";

const char* const kCopyScene = R"({
  "trusted": true,
  "frontmost": 601,
  "pasteboard": {"changeCount": 3, "items": [
    {"public.utf8-plain-text": "kept", "public.html": "<b>kept</b>"}, {"public.png": "image"}]},
  "applications": [{
    "pid": 601,
    "copy": {"text": "Copied text", "latencyMs": 3},
    "attributes": {
      "AXFocusedUIElement": {"id": "web", "AXRole": "AXGroup"},
      "AXMenuBar": {"AXChildren": [{"AXChildren": [{"AXChildren": [
        {"id": "copy", "AXMenuItemCmdChar": "C", "AXMenuItemCmdModifiers": 0, "AXEnabled": true,
         "copies": true}]}]}]}
    }
  }]
})";

// Runs `read` on kThreads threads at once; the texts read, "" for a failure.
template <typename Read>
std::vector<std::string> AtOnce(Read read) {
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      try {
        texts[i] = read().selection.text;
      } catch (const selection::RuntimeException&) {
        texts[i] = "";
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  return texts;
}

class ReadTest : public DesktopTest {};

TEST_F(ReadTest, ConcurrentHungReadsEachSettleByTheirDeadline) {
  Load(kHungScene);
  impl::ReadOptions options;
  options.timeout_ms = 150;
  const auto started = Clock::now();
  const std::vector<std::string> texts = AtOnce([&] { return impl::Read(options); });
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  EXPECT_EQ(texts, std::vector<std::string>(kThreads, ""));
  EXPECT_LT(took.count(), 400);  // not one after the other: each its own deadline
  EXPECT_EQ(simulated::Blocked(), 0);
}

TEST_F(ReadTest, ConcurrentCopiesEachGetTheirCopyAndThePasteboardIsPutBack) {
  Load(kCopyScene);
  const simulated::Pasteboard before = simulated::CurrentPasteboard();
  impl::ReadOptions options;
  options.timeout_ms = 2000;
  options.copy = impl::CopyMode::kMenu;
  const std::vector<std::string> texts = AtOnce([&] { return impl::Read(options); });
  EXPECT_EQ(texts, std::vector<std::string>(kThreads, "Copied text"));
  simulated::Pasteboard after = simulated::CurrentPasteboard();
  EXPECT_EQ(after.change_count, before.change_count + 2 * kThreads);
  ASSERT_EQ(after.items.size(), before.items.size());
  ASSERT_FALSE(after.items[0].empty());
  EXPECT_EQ(after.items[0].back().first, "org.nspasteboard.TransientType");
  after.items[0].pop_back();
  EXPECT_EQ(after.items, before.items);
}

}  // namespace
