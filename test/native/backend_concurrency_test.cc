// The backend called from many threads at once, as the worker pool calls it:
// every answer is one the scene allows, and afterwards no platform value is
// left unreleased and no misuse was seen. Run under ThreadSanitizer by
// scripts/sanitize.sh (its filter picks these by the "Concurrent" in the name).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mac/backend.h"
#include "desktop_fixture.h"

namespace {

namespace impl = selection::impl;

constexpr int kThreads = 8;
constexpr int kRounds = 150;

// A trusted desktop with an editor in front: its focused text area has a small
// tree under it, so that each selection walks it; an Input Monitoring request
// grants access, so that asking changes the state the others read.
const char* const kEditorScene = R"({
  "trusted": true,
  "inputMonitoring": 2,
  "onInputMonitoringRequest": 0,
  "frontmost": 501,
  "applications": [{
    "pid": 501,
    "executable": "/Applications/Editor.app/Contents/MacOS/Editor",
    "bundleIdentifier": "com.example.editor",
    "attributes": {
      "AXFocusedUIElement": {
        "id": "doc",
        "AXRole": "AXTextArea",
        "AXSelectedText": "Hello",
        "AXChildren": [
          {"AXRole": "AXGroup", "AXChildren": [{"AXRole": "AXStaticText"}]},
          {"AXRole": "AXButton"}
        ]
      }
    }
  }]
})";

// The same editor, a browser of the family that is asked to expose its tree,
// reading through the text-marker route.
const char* const kBrowserScene = R"({
  "trusted": true,
  "frontmost": 502,
  "applications": [{
    "pid": 502,
    "executable": "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "bundleIdentifier": "com.google.Chrome",
    "attributes": {
      "AXFocusedUIElement": {
        "id": "page",
        "AXRole": "AXWebArea",
        "AXSelectedText": {"$error": -25205},
        "AXSelectedTextMarkerRange": {"$range": "r"},
        "AXStringForTextMarkerRange": "World"
      }
    }
  }]
})";

class ConcurrentBackend : public DesktopTest {};

// What one thread does each round: every function the binding layer calls,
// with the answers that may differ between rounds counted as wrong only when
// no state of the scene allows them.
void CallEverything(std::atomic<int>* wrong) {
  for (int i = 0; i < kRounds; ++i) {
    try {
      const impl::Selection selection = impl::GetSelection();
      if (selection.text != "Hello" || !selection.editable || !selection.application ||
          selection.application->pid != 501 || selection.application->name != "Editor" ||
          selection.application->bundleIdentifier != "com.example.editor") {
        ++*wrong;
      }
    } catch (const selection::RuntimeException&) {
      ++*wrong;
    }
    if (!impl::CheckAccessibilityPermissions(i % 2 == 0)) ++*wrong;
    const std::string status = impl::CheckInputMonitoringPermissions();
    if (status != "authorized" && status != "not determined") ++*wrong;
    const std::string asked = impl::AskForInputMonitoringAccess();
    if (asked != "authorized" && asked != "denied") ++*wrong;
    if (impl::GetFrontProcessID() != 501) ++*wrong;
    if (impl::GetFrontApplicationName() != "Editor") ++*wrong;
    if (impl::GetFrontApplicationPosition() != "1,1") ++*wrong;
    if (impl::HasTextSelected() != "0") ++*wrong;
  }
}

TEST_F(ConcurrentBackend, SelectionAndPermissionsFromManyThreadsOnOneScene) {
  Load(kEditorScene);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(CallEverything, &wrong);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(impl::CheckInputMonitoringPermissions(), "authorized");
}

// Scenes replaced while selections are read: each read answers from the scene
// it started on, or fails as a selection whose focus went away does.
TEST_F(ConcurrentBackend, SelectionsWhileTheSceneIsReplaced) {
  Load(kEditorScene);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> read{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads - 1; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          const impl::Selection selection = impl::GetSelection();
          const bool editor = selection.text == "Hello" && selection.editable;
          const bool browser = selection.text == "World" && !selection.editable;
          if (!editor && !browser) ++wrong;
          ++read;
        } catch (const selection::RuntimeException& exception) {
          // A scene swapped between the two reads of the front process.
          const std::string message = exception.what();
          if (message.rfind("no valid selection, pid:", 0) != 0) ++wrong;
        }
      }
    });
  }
  std::thread loader([&] {
    for (int i = 0; !done.load(); ++i) {
      Load(i % 2 == 0 ? kBrowserScene : kEditorScene);
      std::this_thread::yield();
    }
  });
  for (std::thread& reader : readers) reader.join();
  done = true;
  loader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(read.load(), 0);

  // The last scene, read on its own, leaves the desktop clean (TearDown).
  Load(kEditorScene);
  EXPECT_EQ(impl::GetSelection().text, "Hello");
}

}  // namespace
