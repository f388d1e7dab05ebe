// The macOS layer over the stand-in frameworks: every platform operation's
// answers, and its ownership. Each test ends with every object it made freed
// (GNUstep's allocation counters back where they were), nothing autoreleased
// into the caller's pool, and no misuse of the frameworks; a message to a
// freed object aborts the run (NSZombieEnabled, CRASH_ON_ZOMBIE).
#include <gtest/gtest.h>

#import <Foundation/NSDebug.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mac/backend.h"
#include "scripted.h"

namespace {

namespace platform = selection::platform;
namespace impl = selection::impl;
using platform::Kind;
using platform::Value;
using selection::ScopedValue;

// Calls every operation once before any test, so that what GNUstep and the
// stand-ins make once per process (shared instances, caches) is there before
// the counts are compared.
class WarmUp : public ::testing::Environment {
 public:
  void SetUp() override;
};

class MacLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = standin::LiveObjects();
    desktop_ = [[ScriptedDesktop alloc] init];
    standin::SetDesktop(desktop_);
    standin::ClearFaults();
    pool_ = [[NSAutoreleasePool alloc] init];
  }

  void TearDown() override {
    EXPECT_EQ([pool_ autoreleaseCount], 0u) << "objects autoreleased into the caller's pool";
    [pool_ drain];
    standin::SetDesktop(nil);
    [desktop_ release];
    EXPECT_EQ(standin::Changes(before_, standin::LiveObjects()), "");
    EXPECT_EQ(standin::Faults(), std::vector<std::string>());
  }

  // Application 501, an editor, in front; its focused element `doc`, a text
  // area with "Hello" selected, a child and a text-marker route.
  ScriptedElement* Editor() {
    @autoreleasepool {
      [desktop_ addApplication:501
                    executable:@"/Applications/Editor.app/Contents/MacOS/Editor"
              bundleIdentifier:@"com.example.editor"];
      desktop_->front = 501;
      desktop_->trusted = YES;
      ScriptedElement* doc = [[[ScriptedElement alloc] initWithName:@"doc"] autorelease];
      [doc answer:@"AXRole" with:@"AXTextArea"];
      [doc answer:@"AXSelectedText" with:@"Hello"];
      ScriptedElement* child = [[[ScriptedElement alloc] initWithName:@"child"] autorelease];
      [doc answer:@"AXChildren" with:[NSArray arrayWithObject:child]];
      ScriptedOpaque* range = [[[ScriptedOpaque alloc] init] autorelease];
      [doc answer:@"AXSelectedTextMarkerRange" with:range];
      [doc answerParameterized:@"AXStringForTextMarkerRange" with:@"World"];
      [[desktop_ elementOf:501] answer:@"AXFocusedUIElement" with:doc];
      return doc;
    }
  }

  static std::string Text(Value string) { return impl::ToString(string); }

  ScriptedDesktop* desktop_ = nil;

 private:
  NSAutoreleasePool* pool_ = nil;
  std::map<std::string, int> before_;
};

// Calls every platform operation, on the editor scene, releasing what it owns.
void CallEverything() {
  ScopedValue front(platform::CopyFrontmostApplication());
  platform::ProcessIdentifier(front.get());
  ScopedValue application(platform::CopyRunningApplication(501));
  ScopedValue name(platform::CopyExecutableFileName(application.get()));
  ScopedValue identifier(platform::CopyBundleIdentifier(application.get()));
  impl::ToString(name.get());
  std::u16string units(platform::UTF16Length(name.get()), u' ');
  platform::CopyUTF16(name.get(), units.data(), units.size());
  platform::IsProcessTrusted(false);
  ScopedValue element(platform::CreateApplicationElement(501));
  platform::KindOf(element.get());
  platform::SetAttributeValueTrue(element.get(), "AXManualAccessibility");
  ScopedValue focused, children, role, range, text;
  platform::CopyAttributeValue(element.get(), "AXFocusedUIElement", focused.receive());
  platform::CopyAttributeValue(focused.get(), "AXChildren", children.receive());
  platform::ArrayValueAtIndex(children.get(), platform::ArrayCount(children.get()) - 1);
  platform::CopyAttributeValue(focused.get(), "AXRole", role.receive());
  platform::EqualsString(role.get(), "AXTextArea");
  platform::CopyAttributeValue(focused.get(), "AXSelectedTextMarkerRange", range.receive());
  platform::CopyParameterizedAttributeValue(focused.get(), "AXStringForTextMarkerRange",
                                            range.get(), text.receive());
  platform::SystemVersionAtLeast(10, 15, 0);
  platform::HIDCheckAccess(1);
  platform::HIDRequestAccess(1);
  platform::OpenURL("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
  platform::CurrentRunLoopIsMain();
  platform::CurrentRunLoopIsRunning();
  platform::RunCurrentRunLoopOnce();
}

void WarmUp::SetUp() {
  GSDebugAllocationActive(YES);
  ScriptedDesktop* desktop = [[ScriptedDesktop alloc] init];
  standin::SetDesktop(desktop);
  @autoreleasepool {
    [desktop addApplication:501 executable:@"/bin/app" bundleIdentifier:@"com.example.app"];
    desktop->front = 501;
    ScriptedElement* doc = [[[ScriptedElement alloc] initWithName:@"doc"] autorelease];
    [doc answer:@"AXChildren" with:[NSArray arrayWithObject:doc]];
    [[desktop elementOf:501] answer:@"AXFocusedUIElement" with:doc];
    CallEverything();
    std::thread([] { platform::CurrentRunLoopIsMain(); }).join();
    // GNUstep becomes multi-threaded once, at the first object made on another thread.
    struct : platform::NotificationTarget {
      void Notify() override {}
    } nothing;
    std::thread([&nothing] { platform::Release(platform::CreateRunLoopSource(&nothing)); }).join();
  }
  standin::SetDesktop(nil);
  [desktop release];
  standin::ClearFaults();
}

::testing::Environment* const warmUp = ::testing::AddGlobalTestEnvironment(new WarmUp);

// ---- Kinds and release

TEST_F(MacLayer, TellsEachKindOfValue) {
  @autoreleasepool {
    ScriptedElement* application = [desktop_ elementOf:501];
    [application answer:@"AXFocusedUIElement"
                   with:[[[ScriptedElement alloc] initWithName:@"doc"] autorelease]];
    [application answer:@"AXChildren" with:[NSArray array]];
    [application answer:@"AXTitle" with:@"Editor"];
    [application answer:@"AXValue" with:[NSNumber numberWithInt:3]];
  }
  ScopedValue element(platform::CreateApplicationElement(501));
  ASSERT_TRUE(element);
  EXPECT_EQ(platform::KindOf(element.get()), Kind::kElement);
  const struct {
    const char* attribute;
    Kind kind;
  } cases[] = {
      {"AXFocusedUIElement", Kind::kElement},
      {"AXChildren", Kind::kArray},
      {"AXTitle", Kind::kString},
      {"AXValue", Kind::kOther},
  };
  for (const auto& row : cases) {
    ScopedValue value;
    EXPECT_EQ(platform::CopyAttributeValue(element.get(), row.attribute, value.receive()), 0);
    ASSERT_TRUE(value) << row.attribute;
    EXPECT_EQ(platform::KindOf(value.get()), row.kind) << row.attribute;
  }
}

// ---- Workspace and running applications

TEST_F(MacLayer, FrontmostApplication) {
  EXPECT_EQ(platform::CopyFrontmostApplication(), nullptr);
  Editor();
  ScopedValue front(platform::CopyFrontmostApplication());
  ASSERT_TRUE(front);
  EXPECT_EQ(platform::ProcessIdentifier(front.get()), 501);
}

TEST_F(MacLayer, RunningApplicationsAndTheirNames) {
  const struct {
    pid_t pid;
    NSString* executable;
    NSString* identifier;
    const char* name;  // null for none
    const char* bundleIdentifier;
  } cases[] = {
      {501, @"/Applications/Editor.app/Contents/MacOS/Editor", @"com.example.editor", "Editor",
       "com.example.editor"},
      {502, @"/usr/local/bin/tool", nil, "tool", nullptr},
      {503, nil, @"com.example.helper", nullptr, "com.example.helper"},
      {504, @"/Applications/Caf\u00e9.app/Contents/MacOS/Caf\u00e9", nil, "Caf\xc3\xa9", nullptr},
  };
  @autoreleasepool {
    for (const auto& row : cases) {
      [desktop_ addApplication:row.pid executable:row.executable bundleIdentifier:row.identifier];
    }
  }
  for (const auto& row : cases) {
    ScopedValue application(platform::CopyRunningApplication(row.pid));
    ASSERT_TRUE(application) << row.pid;
    EXPECT_EQ(platform::ProcessIdentifier(application.get()), row.pid);
    ScopedValue name(platform::CopyExecutableFileName(application.get()));
    ScopedValue identifier(platform::CopyBundleIdentifier(application.get()));
    EXPECT_EQ(name ? Text(name.get()) : "(none)", row.name ? row.name : "(none)");
    EXPECT_EQ(identifier ? Text(identifier.get()) : "(none)",
              row.bundleIdentifier ? row.bundleIdentifier : "(none)");
  }
  EXPECT_EQ(platform::CopyRunningApplication(999), nullptr);
  EXPECT_EQ(platform::CopyRunningApplication(0), nullptr);
}

// ---- Strings

TEST_F(MacLayer, UTF8FormOfStrings) {
  const struct {
    std::u16string text;
    std::string utf8;  // empty for a string without one
  } cases[] = {
      {u"Hello", "Hello"},
      {u"", ""},
      {u"h\u00e9llo \u2713", "h\xc3\xa9llo \xe2\x9c\x93"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {std::u16string(1, u'\xD800'), ""},
  };
  ScriptedElement* doc = Editor();
  for (const auto& row : cases) {
    @autoreleasepool {
      NSString* text = !row.text.empty() && row.utf8.empty()
                           ? [LoneSurrogateString stringWithCharacters:(const unichar*)row.text.data()
                                                                length:row.text.size()]
                           : [[[NSString alloc] initWithCharacters:(const unichar*)row.text.data()
                                                            length:row.text.size()] autorelease];
      [doc answer:@"AXSelectedText" with:text];
    }
    ScopedValue element(platform::CreateApplicationElement(501));
    ScopedValue focused, text;
    platform::CopyAttributeValue(element.get(), "AXFocusedUIElement", focused.receive());
    ASSERT_EQ(platform::CopyAttributeValue(focused.get(), "AXSelectedText", text.receive()), 0);
    const size_t length = platform::UTF8Length(text.get());
    EXPECT_EQ(length, row.utf8.size());
    // Exactly `length` bytes are written: the byte after them is untouched.
    std::vector<char> buffer(length + 1, '#');
    platform::CopyUTF8(text.get(), buffer.data(), length);
    EXPECT_EQ(std::string(buffer.data(), length), row.utf8);
    EXPECT_EQ(buffer[length], '#');
    // Every string has its UTF-16 form, the lone surrogate too.
    const size_t units = platform::UTF16Length(text.get());
    EXPECT_EQ(units, row.text.size());
    std::u16string copy(units + 1, u'#');
    platform::CopyUTF16(text.get(), copy.data(), units);
    EXPECT_EQ(copy.substr(0, units), row.text);
    EXPECT_EQ(copy[units], u'#');
  }
  EXPECT_EQ(platform::UTF8Length(nullptr), 0u);
  EXPECT_EQ(platform::UTF16Length(nullptr), 0u);
}

// A string without a UTF-8 form reaches the backend with its lone surrogate
// replaced, through the layer's UTF-16 access.
TEST_F(MacLayer, TextWithALoneSurrogate) {
  ScriptedElement* doc = Editor();
  @autoreleasepool {
    const unichar units[] = {u'a', 0xD83D, u'b'};
    [doc answer:@"AXSelectedText" with:[LoneSurrogateString stringWithCharacters:units length:3]];
  }
  ScopedValue element(platform::CreateApplicationElement(501));
  ScopedValue focused, text;
  platform::CopyAttributeValue(element.get(), "AXFocusedUIElement", focused.receive());
  ASSERT_EQ(platform::CopyAttributeValue(focused.get(), "AXSelectedText", text.receive()), 0);
  EXPECT_EQ(Text(text.get()), "a\xef\xbf\xbd" "b");
}

TEST_F(MacLayer, EqualsString) {
  Editor();
  ScopedValue element(platform::CreateApplicationElement(501));
  ScopedValue focused, role;
  platform::CopyAttributeValue(element.get(), "AXFocusedUIElement", focused.receive());
  platform::CopyAttributeValue(focused.get(), "AXRole", role.receive());
  EXPECT_TRUE(platform::EqualsString(role.get(), "AXTextArea"));
  EXPECT_FALSE(platform::EqualsString(role.get(), "AXTextField"));
  EXPECT_FALSE(platform::EqualsString(role.get(), "AXTextArea "));
  EXPECT_FALSE(platform::EqualsString(role.get(), "\xff"));  // no UTF-8: no string to compare
  EXPECT_FALSE(platform::EqualsString(focused.get(), "AXTextArea"));
}

// ---- Accessibility

TEST_F(MacLayer, TrustCheckPassesThePromptFlag) {
  EXPECT_FALSE(platform::IsProcessTrusted(false));
  desktop_->trusted = YES;
  EXPECT_TRUE(platform::IsProcessTrusted(true));
  @autoreleasepool {
    EXPECT_TRUE([desktop_->prompts isEqual:(@[ [NSNumber numberWithBool:NO],
                                                [NSNumber numberWithBool:YES] ])]);
  }
}

TEST_F(MacLayer, ApplicationElements) {
  EXPECT_EQ(platform::CreateApplicationElement(501), nullptr);
  ScriptedElement* application;
  @autoreleasepool {
    application = [desktop_ elementOf:501];
  }
  ScopedValue element(platform::CreateApplicationElement(501));
  EXPECT_EQ(element.get(), (Value)application);
  EXPECT_EQ([application retainCount], 2u);
  element.reset();
  EXPECT_EQ([application retainCount], 1u);
}

TEST_F(MacLayer, WritesTrueAndFalse) {
  ScriptedElement* application;
  @autoreleasepool {
    application = [desktop_ elementOf:501];
  }
  ScopedValue element(platform::CreateApplicationElement(501));
  EXPECT_EQ(platform::SetAttributeValueTrue(element.get(), "AXManualAccessibility"), 0);
  EXPECT_EQ(platform::SetAttributeValueFalse(element.get(), "AXEnhancedUserInterface"), 0);
  application->writeResult = kAXErrorCannotComplete;
  EXPECT_EQ(platform::SetAttributeValueTrue(element.get(), "AXEnhancedUserInterface"),
            kAXErrorCannotComplete);
  EXPECT_EQ(platform::SetAttributeValueTrue(element.get(), "\xff"), kAXErrorIllegalArgument);
  EXPECT_EQ(platform::SetAttributeValueFalse(element.get(), "\xff"), kAXErrorIllegalArgument);
  @autoreleasepool {
    EXPECT_TRUE([application->writes isEqual:(@[
      @"AXManualAccessibility=true", @"AXEnhancedUserInterface=false",
      @"AXEnhancedUserInterface=true"
    ])]);
  }
}

TEST_F(MacLayer, ReadsHandOutOwnedValues) {
  const struct {
    const char* attribute;
    platform::AXResult result;
    const char* text;  // null for no value
  } cases[] = {
      {"AXRole", 0, "AXTextArea"},
      {"AXEmpty", 0, nullptr},
      {"AXBroken", kAXErrorCannotComplete, nullptr},
      {"AXLeaves", kAXErrorFailure, "left"},
      {"AXAbsent", kAXErrorAttributeUnsupported, nullptr},
      {"\xff", kAXErrorIllegalArgument, nullptr},
  };
  @autoreleasepool {
    ScriptedElement* application = [desktop_ elementOf:501];
    [application answer:@"AXRole" with:@"AXTextArea"];
    [application answer:@"AXEmpty" with:nil];
    [application answer:@"AXBroken" error:kAXErrorCannotComplete leaving:nil];
    [application answer:@"AXLeaves" error:kAXErrorFailure leaving:@"left"];
  }
  ScopedValue element(platform::CreateApplicationElement(501));
  for (const auto& row : cases) {
    ScopedValue value;
    EXPECT_EQ(platform::CopyAttributeValue(element.get(), row.attribute, value.receive()),
              row.result)
        << row.attribute;
    EXPECT_EQ(value ? Text(value.get()) : "(none)", row.text ? row.text : "(none)")
        << row.attribute;
  }
}

TEST_F(MacLayer, ParameterizedReadTakesTheRange) {
  ScriptedElement* doc = Editor();
  ScopedValue element(platform::CreateApplicationElement(501));
  ScopedValue focused, range, text;
  platform::CopyAttributeValue(element.get(), "AXFocusedUIElement", focused.receive());
  ASSERT_EQ(platform::CopyAttributeValue(focused.get(), "AXSelectedTextMarkerRange",
                                         range.receive()),
            0);
  ASSERT_EQ(platform::CopyParameterizedAttributeValue(focused.get(), "AXStringForTextMarkerRange",
                                                      range.get(), text.receive()),
            0);
  EXPECT_EQ(Text(text.get()), "World");
  ASSERT_EQ([doc->parameters count], 1u);
  EXPECT_EQ((Value)[doc->parameters objectAtIndex:0], range.get());
  ScopedValue none;
  EXPECT_EQ(platform::CopyParameterizedAttributeValue(focused.get(), "AXOther", range.get(),
                                                      none.receive()),
            kAXErrorAttributeUnsupported);
  EXPECT_FALSE(none);
}

TEST_F(MacLayer, ArrayEntriesAreBorrowed) {
  ScriptedElement *first, *second;
  @autoreleasepool {
    first = [[[ScriptedElement alloc] initWithName:@"first"] autorelease];
    second = [[[ScriptedElement alloc] initWithName:@"second"] autorelease];
    [[desktop_ elementOf:501] answer:@"AXChildren" with:(@[ first, second ])];
  }
  ScopedValue element(platform::CreateApplicationElement(501));
  ScopedValue children;
  ASSERT_EQ(platform::CopyAttributeValue(element.get(), "AXChildren", children.receive()), 0);
  ASSERT_EQ(platform::ArrayCount(children.get()), 2);
  EXPECT_EQ(platform::ArrayValueAtIndex(children.get(), 0), (Value)first);
  EXPECT_EQ(platform::ArrayValueAtIndex(children.get(), 1), (Value)second);
  // Held by the scene's array, and by the array handed out: nothing more.
  EXPECT_EQ([first retainCount], 2u);
  children.reset();
  EXPECT_EQ([first retainCount], 1u);
}

// ---- The system, Input Monitoring and the settings pane

TEST_F(MacLayer, SystemVersion) {
  const struct {
    NSInteger system[3];
    int asked[3];
    bool atLeast;
  } cases[] = {
      {{10, 14, 6}, {10, 15, 0}, false}, {{10, 15, 0}, {10, 15, 0}, true},
      {{14, 0, 0}, {10, 15, 0}, true},   {{10, 15, 1}, {10, 15, 2}, false},
      {{11, 0, 0}, {10, 15, 9}, true},
  };
  for (const auto& row : cases) {
    for (int i = 0; i < 3; ++i) desktop_->version[i] = row.system[i];
    EXPECT_EQ(platform::SystemVersionAtLeast(row.asked[0], row.asked[1], row.asked[2]), row.atLeast)
        << row.system[0] << "." << row.system[1] << "." << row.system[2];
  }
}

TEST_F(MacLayer, InputMonitoringAccess) {
  for (IOHIDAccessType access :
       {kIOHIDAccessTypeGranted, kIOHIDAccessTypeDenied, kIOHIDAccessTypeUnknown}) {
    desktop_->access = access;
    EXPECT_EQ(platform::HIDCheckAccess(kIOHIDRequestTypeListenEvent), (int32_t)access);
  }
  desktop_->accessAfterRequest = kIOHIDAccessTypeGranted;
  EXPECT_TRUE(platform::HIDRequestAccess(kIOHIDRequestTypeListenEvent));
  @autoreleasepool {
    EXPECT_TRUE([desktop_->requests isEqual:(@[ @1 ])]);
  }
  EXPECT_EQ(platform::HIDCheckAccess(kIOHIDRequestTypeListenEvent), 0);
}

TEST_F(MacLayer, OpensOnlyWellFormedLinks) {
  const char* const link =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
  platform::OpenURL(link);
  platform::OpenURL("\xff");  // no UTF-8 text: no link
  @autoreleasepool {
    EXPECT_TRUE([desktop_->opened isEqual:(@[ @(link) ])]);
  }
}

// ---- Ownership over time

TEST_F(MacLayer, RepeatedCallsLeaveNothingBehind) {
  Editor();
  desktop_->access = kIOHIDAccessTypeGranted;
  CallEverything();  // what the first call makes for good (the shared workspace)
  [desktop_ forgetRecords];
  const std::map<std::string, int> before = standin::LiveObjects();
  for (int i = 0; i < 200; ++i) {
    CallEverything();
    [desktop_ forgetRecords];
  }
  EXPECT_EQ(standin::Changes(before, standin::LiveObjects()), "");
}

// The backend's whole selection over the layer: every value it obtained is
// released, and the scene's elements are held by the scene alone.
TEST_F(MacLayer, BackendSelectionOverTheLayer) {
  ScriptedElement* doc = Editor();
  const impl::Selection selection = impl::GetSelection();
  EXPECT_EQ(selection.text, "Hello");
  EXPECT_TRUE(selection.editable);
  ASSERT_TRUE(selection.application);
  EXPECT_EQ(selection.application->pid, 501);
  EXPECT_EQ(selection.application->name, "Editor");
  EXPECT_EQ(selection.application->bundleIdentifier, "com.example.editor");
  EXPECT_EQ([doc retainCount], 1u);
  @autoreleasepool {
    EXPECT_EQ([[desktop_ elementOf:501] retainCount], 1u);
  }
}

// ---- The calling thread's run loop

TEST_F(MacLayer, RunLoopQuestions) {
  ASSERT_TRUE(standin::OnMainThread());
  EXPECT_TRUE(platform::CurrentRunLoopIsMain());
  EXPECT_FALSE(platform::CurrentRunLoopIsRunning());
  standin::SetCurrentRunLoopRunning(true);
  EXPECT_TRUE(platform::CurrentRunLoopIsRunning());
  standin::SetCurrentRunLoopRunning(false);
  const int turns = standin::MainRunLoopTurns();
  platform::RunCurrentRunLoopOnce();
  EXPECT_EQ(standin::MainRunLoopTurns(), turns + 1);
  bool isMain = true;
  std::thread([&isMain] { isMain = platform::CurrentRunLoopIsMain(); }).join();
  EXPECT_FALSE(isMain);
}

// The loop turns only on the main thread, and only while nothing runs it.
TEST_F(MacLayer, RefreshTurnsAnIdleMainLoopOnly) {
  const struct {
    bool mainThread;
    bool loopRunning;
    int turns;
  } cases[] = {
      {true, false, 1},   // plain Node.js
      {true, true, 0},    // Electron's main process: its loop is running
      {false, false, 0},  // a worker thread
      {false, true, 0},
  };
  for (const auto& row : cases) {
    const int turns = standin::MainRunLoopTurns();
    auto refresh = [&row] {
      standin::SetCurrentRunLoopRunning(row.loopRunning);
      impl::RefreshFrontApplication();
      standin::SetCurrentRunLoopRunning(false);
    };
    if (row.mainThread) {
      refresh();
    } else {
      std::thread(refresh).join();
    }
    EXPECT_EQ(standin::MainRunLoopTurns() - turns, row.turns)
        << "main thread " << row.mainThread << ", loop running " << row.loopRunning;
  }
}

// The system's record of the front application moves on only when the main
// loop turns: without a refresh the answer stays stale.
TEST_F(MacLayer, RefreshLetsTheFrontApplicationCatchUp) {
  Editor();
  @autoreleasepool {
    [desktop_ addApplication:502 executable:@"/Applications/Mail.app/Contents/MacOS/Mail"
            bundleIdentifier:@"com.apple.mail"];
  }
  desktop_->frontAfterTurn = 502;
  EXPECT_EQ(impl::GetFrontProcessID(), 501);
  EXPECT_EQ(impl::GetFrontProcessID(), 501);
  impl::RefreshFrontApplication();
  EXPECT_EQ(impl::GetFrontProcessID(), 502);
  EXPECT_EQ(impl::GetFrontApplicationName(), "Mail");
}

// ---- Run loops of the module's own and accessibility observers

// Counts its calls and notes the thread of the last one.
class CountingTarget final : public platform::NotificationTarget {
 public:
  void Notify() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_;
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
  }
  static void Changed(void* context) { static_cast<CountingTarget*>(context)->Notify(); }

  // Whether `count` calls have come within a few seconds.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ >= count; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> lock(mu_);
    return thread_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::thread::id thread_;
};

// A thread that runs its own run loop with `source` made for `target`, until
// stopped; `setUp` and `tearDown` run on it around the loop.
class LoopThread {
 public:
  template <typename SetUp, typename TearDown>
  LoopThread(platform::NotificationTarget* target, SetUp setUp, TearDown tearDown) {
    std::promise<void> ready;
    thread_ = std::thread([&ready, target, setUp, tearDown, this] {
      loop_ = platform::CopyCurrentRunLoop();
      source_ = platform::CreateRunLoopSource(target);
      platform::AddRunLoopSource(loop_, source_);
      setUp(loop_);
      id_ = std::this_thread::get_id();
      ready.set_value();
      platform::RunCurrentRunLoop();
      tearDown(loop_);
      platform::RemoveRunLoopSource(loop_, source_);
      platform::Release(source_);
      platform::Release(loop_);
    });
    ready.get_future().wait();
  }

  void Signal() { platform::SignalRunLoopSource(loop_, source_); }
  void Stop() {
    platform::StopRunLoop(loop_);
    thread_.join();
  }
  std::thread::id Id() const { return id_; }

 private:
  std::thread thread_;
  Value loop_ = nullptr;
  Value source_ = nullptr;
  std::thread::id id_;
};

TEST_F(MacLayer, ASignalledSourceRunsOnItsLoopsThread) {
  CountingTarget target;
  LoopThread loop(&target, [](Value) {}, [](Value) {});
  loop.Signal();
  ASSERT_TRUE(target.WaitFor(1));
  EXPECT_EQ(target.Thread(), loop.Id());
  loop.Signal();
  ASSERT_TRUE(target.WaitFor(2));
  loop.Stop();
  EXPECT_EQ(target.Calls(), 2);
}

TEST_F(MacLayer, AnObserverDeliversWhatIsRegisteredOnItsLoop) {
  Editor();
  CountingTarget wake;
  CountingTarget selected;
  Value element = nullptr;
  Value observer = nullptr;
  std::vector<platform::AXResult> results;
  LoopThread loop(
      &wake,
      [&](Value runLoop) {
        element = platform::CreateApplicationElement(501);
        results.push_back(platform::CreateObserver(501, &observer));
        results.push_back(platform::AddObserverNotification(observer, element,
                                                            "AXSelectedTextChanged", &selected));
        results.push_back(platform::AddObserverNotification(observer, element,
                                                            "AXSelectedTextChanged", &selected));
        platform::AddRunLoopSource(runLoop, platform::ObserverRunLoopSource(observer));
      },
      [&](Value runLoop) {
        platform::RemoveRunLoopSource(runLoop, platform::ObserverRunLoopSource(observer));
        results.push_back(
            platform::RemoveObserverNotification(observer, element, "AXSelectedTextChanged"));
        results.push_back(
            platform::RemoveObserverNotification(observer, element, "AXSelectedTextChanged"));
        platform::Release(observer);
        platform::Release(element);
      });
  EXPECT_EQ(standin::PostNotification(501, "AXSelectedTextChanged"), 1);
  ASSERT_TRUE(selected.WaitFor(1));
  EXPECT_EQ(selected.Thread(), loop.Id());
  EXPECT_EQ(standin::PostNotification(501, "AXFocusedWindowChanged"), 0);
  EXPECT_EQ(standin::PostNotification(502, "AXSelectedTextChanged"), 0);
  loop.Stop();
  EXPECT_EQ(selected.Calls(), 1);
  EXPECT_EQ(wake.Calls(), 0);
  EXPECT_EQ(standin::PostNotification(501, "AXSelectedTextChanged"), 0);
  EXPECT_EQ(results, (std::vector<platform::AXResult>{kAXErrorSuccess, kAXErrorSuccess,
                                                      kAXErrorNotificationAlreadyRegistered,
                                                      kAXErrorSuccess,
                                                      kAXErrorNotificationNotRegistered}));
}

// The backend's notifications over the layer: one observer per followed
// application, shared; each subscriber hears its own application and every
// activation; the thread ends with the last subscription.
TEST_F(MacLayer, SubscriptionsShareOneObserverPerApplication) {
  Editor();
  CountingTarget first;
  CountingTarget second;
  const uint64_t a = impl::Subscribe(&CountingTarget::Changed, &first);
  const uint64_t b = impl::Subscribe(&CountingTarget::Changed, &second);
  impl::Follow(a, 501);
  impl::Follow(b, 501);
  // Each reads once the observer is in place.
  ASSERT_TRUE(first.WaitFor(1));
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(standin::PostNotification(501, "AXSelectedTextChanged"), 1);
  ASSERT_TRUE(first.WaitFor(2));
  ASSERT_TRUE(second.WaitFor(2));
  impl::Follow(b, 0);
  EXPECT_EQ(standin::PostNotification(501, "AXFocusedUIElementChanged"), 1);
  ASSERT_TRUE(first.WaitFor(3));
  EXPECT_EQ(standin::PostNotification(501, "AXApplicationDeactivated"), 1);
  ASSERT_TRUE(first.WaitFor(4));
  ASSERT_TRUE(second.WaitFor(3));
  impl::Unsubscribe(a);
  impl::Unsubscribe(b);
  EXPECT_EQ(standin::PostNotification(501, "AXSelectedTextChanged"), 0);
  EXPECT_EQ(first.Calls(), 4);
  EXPECT_EQ(second.Calls(), 3);
}

}  // namespace
