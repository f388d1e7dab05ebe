// Tests of the simulated desktop on its own: the platform operations called
// directly, observed through the control API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "scene_json.h"
#include "simulated/desktop.h"

namespace {

namespace p = selection::platform;
namespace sim = selection::simulated;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The UTF-8 bytes of a platform string, as the backend reads them.
std::string Text(p::Value string) {
  // The size comes from UTF8Length and not from a terminator, so a NUL inside the text survives. A
  // string without a UTF-8 form has length 0 and gives an empty result. The value is not released
  // here; that stays with the caller.
  std::string out(p::UTF8Length(string), '\0');
  p::CopyUTF8(string, out.data(), out.size());
  return out;
}

// Result and value are kept side by side because neither tells the other: a read can succeed with
// a null value, and a failed read can still leave one that has to be released.
struct Read {
  p::AXResult result;
  p::Value value;
};

Read Copy(p::Value element, const char* attribute) {
  // The out-value has to be null on entry, as the desktop records a fault for anything else. It is
  // handed on whatever the result says, and the caller releases it unless it is null.
  p::Value out = nullptr;
  p::AXResult result = p::CopyAttributeValue(element, attribute, &out);
  return {result, out};
}

// Waits up to two seconds for `count` reads to be held.
bool WaitBlocked(int count) {
  // Polls once a millisecond. A timeout is returned and not asserted, so that a caller can first
  // unblock and join its reader thread.
  for (int i = 0; i < 2000; ++i) {
    if (sim::Blocked() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class SimulatedDesktop : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  // Lets go of any read still held when a test ends, so that no thread stays waiting inside the
  // desktop.
  void TearDown() override { sim::Unblock(); }
};

TEST_F(SimulatedDesktop, RefusesMalformedScenesByPathAndKeepsTheDesktop) {
  scenes::Load(R"({"frontmost":501,"trusted":true,"applications":[{"pid":501}]})");
  // Makes one recorded call, so that the list compared after the refused loads is not empty and a
  // cleared record would show.
  p::Release(p::CopyFrontmostApplication());
  const std::vector<std::string> calls_before = scenes::Calls();

  struct Case {
    const char* scene;
    const char* message;
  };
  const std::string app = R"({"applications":[{"pid":1,)";
  // Each message starts with the path of the offending place, fields joined by dots and array
  // entries by index. The check goes down into element trees and into $sequence, as the deeper
  // rows show. The pid 2147483648 is one more than a signed 32-bit integer holds, so it counts as
  // no integer.
  const Case cases[] = {
      {"[]", "scene must be an object"},
      {R"({"system":"14"})", R"(system must be a version "major.minor[.patch]")"},
      {R"({"system":"14.0.1.2"})", R"(system must be a version "major.minor[.patch]")"},
      {R"({"system":"14.x"})", R"(system must be a version "major.minor[.patch]")"},
      {R"({"trusted":1})", "trusted must be a boolean"},
      {R"({"inputMonitoring":1.5})", "inputMonitoring must be an integer"},
      {R"({"onInputMonitoringRequest":"0"})", "onInputMonitoringRequest must be an integer"},
      {R"({"frontmost":"501"})", "frontmost must be an integer or null"},
      {R"({"frontMost":501})", R"(scene has an unknown field "frontMost")"},
      {R"({"applications":{}})", "applications must be an array"},
      {R"({"applications":[1]})", "applications[0] must be an object"},
      {R"({"applications":[{}]})", "applications[0].pid is required"},
      {R"({"applications":[{"pid":2147483648}]})", "applications[0].pid must be an integer"},
      {R"({"applications":[{"pid":1},{"pid":1}]})", "applications[1].pid repeats applications[0].pid"},
      {R"({"applications":[{"pid":1,"executable":5}]})", "applications[0].executable must be a string or null"},
      {R"({"applications":[{"pid":1,"bundleIdentifier":{}}]})", "applications[0].bundleIdentifier must be a string or null"},
      {R"({"applications":[{"pid":1,"running":"yes"}]})", "applications[0].running must be a boolean"},
      {R"({"applications":[{"pid":1,"element":null}]})", "applications[0].element must be a boolean"},
      {R"({"applications":[{"pid":1,"latencyMs":-1}]})", "applications[0].latencyMs must be a non-negative number"},
      {R"({"applications":[{"pid":1,"asleepUntil":true}]})", "applications[0].asleepUntil must be a string"},
      {R"({"applications":[{"pid":1,"writes":[]}]})", "applications[0].writes must be an object"},
      {R"({"applications":[{"pid":1,"writes":{"AXFoo":"x"}}]})", "applications[0].writes.AXFoo must be an integer"},
      {R"({"applications":[{"pid":1,"attributes":[]}]})", "applications[0].attributes must be an object"},
      {R"({"applications":[{"pid":1,"x":0}]})", R"(applications[0] has an unknown field "x")"},
      {R"({"applications":[{"pid":1,"attributes":{"AXFocusedUIElement":{"AXChildren":[1,2,{"$error":"x"}]}}}]})",
       "applications[0].attributes.AXFocusedUIElement.AXChildren[2].$error must be an integer"},
      {R"({"applications":[{"pid":1,"attributes":{"AXChildren":[{"$error":1}]}}]})",
       "applications[0].attributes.AXChildren[0] must be a string, number, boolean, element, array, $range or null"},
      {R"({"applications":[{"pid":1,"attributes":{"AXValue":{"$sequence":[]}}}]})",
       "applications[0].attributes.AXValue.$sequence must be a non-empty array"},
      {R"({"applications":[{"pid":1,"attributes":{"AXValue":{"$sequence":["a",{"$range":1}]}}}]})",
       "applications[0].attributes.AXValue.$sequence[1].$range must be a string"},
      {R"({"applications":[{"pid":1,"attributes":{"AXValue":{"$hang":false}}}]})",
       "applications[0].attributes.AXValue.$hang must be true"},
      {R"({"applications":[{"pid":1,"attributes":{"AXValue":{"$error":1,"$foo":2}}}]})",
       "applications[0].attributes.AXValue has an unknown key $foo"},
      {R"({"applications":[{"pid":1,"attributes":{"AXValue":{"$error":1,"$leaves":{"$hang":true}}}}]})",
       "applications[0].attributes.AXValue.$leaves must be a string, number, boolean, element, array, $range or null"},
      {R"({"applications":[{"pid":1,"attributes":{"AXFocusedUIElement":{"id":5}}}]})",
       "applications[0].attributes.AXFocusedUIElement.id must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    try {
      scenes::Load(c.scene);
      // Reaching this line means the scene was accepted; a refusal leaves through the SceneError
      // below.
      ADD_FAILURE() << "loaded";
    } catch (const sim::SceneError& error) {
      // The whole message is compared, so a change of wording or of path in the desktop has to be
      // made here as well.
      EXPECT_EQ(error.what(), std::string(c.message));
    }
  }
  // The control table reports the same message instead of throwing.
  const sim::ControlTable* table = frontmost_selection_simulated_control();
  // This path hands the message back as the return value, so no try block is needed.
  EXPECT_EQ(table->load(scenes::Parse("[]")), "scene must be an object");

  // Nothing of the refused scenes took hold.
  EXPECT_EQ(scenes::Calls(), calls_before);
  // These questions are calls themselves and add to the record, so they may only follow the
  // comparison with calls_before.
  EXPECT_TRUE(p::IsProcessTrusted(false));
  p::Value front = p::CopyFrontmostApplication();
  EXPECT_EQ(p::ProcessIdentifier(front), 501);
  p::Release(front);
  EXPECT_THAT(sim::Faults(), IsEmpty());
}

TEST_F(SimulatedDesktop, ResetGivesTheEmptyDesktop) {
  // Each setting here differs from what the empty desktop answers, so one that outlived the Reset
  // would show in the checks below.
  scenes::Load(R"({"system":"10.14","trusted":true,"inputMonitoring":0,"frontmost":501,
               "applications":[{"pid":501,"attributes":{"AXRole":"AXApplication"}}]})");
  p::CopyRunningApplication(501);  // left unreleased on purpose
  sim::Reset();
  // The value left unreleased above no longer counts: Reset drops the count along with the desktop
  // the value came from.
  EXPECT_EQ(sim::LiveValues(), 0);
  EXPECT_THAT(scenes::Calls(), IsEmpty());

  EXPECT_EQ(p::CopyFrontmostApplication(), nullptr);
  EXPECT_EQ(p::CopyRunningApplication(501), nullptr);
  EXPECT_FALSE(p::IsProcessTrusted(true));
  EXPECT_EQ(p::HIDCheckAccess(1), 2);
  // The empty desktop's system is exactly 14.0.0. It is at least 13.9.9, because the major number
  // decides before the larger minor and patch are looked at, and it falls short of 14.0.1 by the
  // patch alone.
  EXPECT_TRUE(p::SystemVersionAtLeast(14, 0, 0));
  EXPECT_TRUE(p::SystemVersionAtLeast(13, 9, 9));
  EXPECT_FALSE(p::SystemVersionAtLeast(14, 0, 1));
  EXPECT_FALSE(p::SystemVersionAtLeast(15, 0, 0));

  // Every pid is unlisted now: its element exists, but answers nothing.
  p::Value app = p::CreateApplicationElement(501);
  ASSERT_NE(app, nullptr);
  Read role = Copy(app, "AXRole");
  EXPECT_EQ(role.result, -25204);
  EXPECT_EQ(role.value, nullptr);
  EXPECT_EQ(p::SetAttributeValueTrue(app, "AXManualAccessibility"), -25204);
  p::Release(app);
  // The failed read and the refused write left nothing behind, so releasing the one element brings
  // the count back to zero.
  EXPECT_EQ(sim::LiveValues(), 0);
  EXPECT_THAT(sim::Faults(), IsEmpty());
}

TEST_F(SimulatedDesktop, AnswersEachFormThroughCopyAttributeValue) {
  // AXHung is not among the rows below: a read of it would hold this thread until somebody called
  // Unblock.
  scenes::Load(R"({"applications":[{"pid":501,"attributes":{"AXFocusedUIElement":{
      "id":"doc",
      "AXString":"Hello", "AXNumber":3, "AXBoolean":false, "AXElement":{"id":"child"},
      "AXArray":["a",{"id":"e"},null,[1]], "AXNull":null,
      "AXError":{"$error":-25212}, "AXErrorLeaves":{"$error":-25212,"$leaves":"left"},
      "AXRange":{"$range":"r1"}, "AXHung":{"$hang":true,"$then":{"$error":-25200}},
      "comment":"ignored"}}}]})");
  p::Value app = p::CreateApplicationElement(501);
  Read focus = Copy(app, "AXFocusedUIElement");
  ASSERT_EQ(focus.result, 0);
  ASSERT_EQ(p::KindOf(focus.value), p::Kind::kElement);
  const p::Value doc = focus.value;
  // The application element and doc stay live throughout the loop. Each row therefore starts from
  // two values, goes to three if it leaves one, and must come back to two.
  ASSERT_EQ(sim::LiveValues(), 2);

  // The result and whether a value is left are separate columns because they vary independently:
  // AXNull succeeds with no value, and AXErrorLeaves fails with one.
  struct Case {
    const char* attribute;
    p::AXResult result;
    bool leaves_value;
    p::Kind kind;
  };
  // The last two rows answer alike: "comment" stands in the scene, but it is no attribute and
  // reads as missing, just as AXMissing does.
  const Case cases[] = {
      {"AXString", 0, true, p::Kind::kString},
      {"AXNumber", 0, true, p::Kind::kOther},
      {"AXBoolean", 0, true, p::Kind::kOther},
      {"AXElement", 0, true, p::Kind::kElement},
      {"AXArray", 0, true, p::Kind::kArray},
      {"AXNull", 0, false, p::Kind::kOther},
      {"AXError", -25212, false, p::Kind::kOther},
      {"AXErrorLeaves", -25212, true, p::Kind::kString},
      {"AXRange", 0, true, p::Kind::kOther},
      {"AXMissing", -25205, false, p::Kind::kOther},
      {"comment", -25205, false, p::Kind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    Read read = Copy(doc, c.attribute);
    EXPECT_EQ(read.result, c.result);
    ASSERT_EQ(read.value != nullptr, c.leaves_value);
    if (!c.leaves_value) {
      EXPECT_EQ(sim::LiveValues(), 2);
      // There is nothing to release in this case, and releasing null would be recorded as a fault.
      continue;
    }
    EXPECT_EQ(p::KindOf(read.value), c.kind);
    EXPECT_EQ(sim::LiveValues(), 3);
    p::Release(read.value);
    EXPECT_EQ(sim::LiveValues(), 2);
  }

  // The strings of these two checks are never released. They are the extra two in the counts
  // further down: 5 with the array, 2 at the end.
  EXPECT_EQ(Text(Copy(doc, "AXString").value), "Hello");
  EXPECT_EQ(Text(Copy(doc, "AXErrorLeaves").value), "left");

  // Array entries are borrowed: they are not counted, and go with the array.
  Read array = Copy(doc, "AXArray");
  // A null entry keeps its place and is counted; reading it at index 2 gives null without a fault.
  ASSERT_EQ(p::ArrayCount(array.value), 4);
  EXPECT_EQ(p::KindOf(p::ArrayValueAtIndex(array.value, 0)), p::Kind::kString);
  EXPECT_EQ(p::KindOf(p::ArrayValueAtIndex(array.value, 1)), p::Kind::kElement);
  EXPECT_EQ(p::ArrayValueAtIndex(array.value, 2), nullptr);
  p::Value inner = p::ArrayValueAtIndex(array.value, 3);
  ASSERT_EQ(p::ArrayCount(inner), 1);
  // An entry of an entry is borrowed as well: it belongs to the outer array, and releasing that
  // array ends it.
  p::Value inner_number = p::ArrayValueAtIndex(inner, 0);
  EXPECT_EQ(p::KindOf(inner_number), p::Kind::kOther);
  EXPECT_EQ(sim::LiveValues(), 5);  // the two strings read above and the array
  p::Release(array.value);
  EXPECT_THAT(sim::Faults(), IsEmpty());
  // This use after the array's release is deliberate. It must add the one fault checked next,
  // which also shows that the nested entry went with the outer array.
  p::KindOf(inner_number);
  EXPECT_THAT(sim::Faults(), ElementsAre(StartsWith("use of a released value")));

  p::Release(doc);
  p::Release(app);
  EXPECT_EQ(sim::LiveValues(), 2);  // the two strings of the Text() checks
}

TEST_F(SimulatedDesktop, SequenceCountsPerPlaceAcrossApplicationElements) {
  scenes::Load(R"({"applications":[{"pid":501,"attributes":{
      "AXFocusedUIElement":{"$sequence":[{"$error":-25204},{"AXValue":{"$sequence":["one","two"]}}]},
      "AXTitle":{"$sequence":["first","second"]}}}]})");
  // Two separate handles to the same application, so that the reads below can tell whether a
  // sequence counts by handle or by place in the scene.
  p::Value first = p::CreateApplicationElement(501);
  p::Value second = p::CreateApplicationElement(501);
  EXPECT_EQ(Copy(first, "AXFocusedUIElement").result, -25204);

  // The second application element goes on where the first left off.
  Read focus = Copy(second, "AXFocusedUIElement");
  ASSERT_EQ(focus.result, 0);
  Read again = Copy(first, "AXFocusedUIElement");
  // This third read is past the end of a sequence of two, so the last answer, the element, is
  // given again.
  ASSERT_EQ(again.result, 0);

  // Both reads reached the same element node: its sequence is shared, and its
  // last answer repeats.
  std::vector<std::string> values;
  // The two handles take turns on one sequence. A count kept by handle would give "one", "one",
  // "two" here; the shared count gives "one", "two", "two".
  for (p::Value element : {focus.value, again.value, focus.value}) {
    Read value = Copy(element, "AXValue");
    values.push_back(Text(value.value));
    p::Release(value.value);
  }
  EXPECT_THAT(values, ElementsAre("one", "two", "two"));

  // Another attribute is another place.
  Read title = Copy(second, "AXTitle");
  // The other attribute has been read three times by now, and still this one starts at its first
  // answer.
  EXPECT_EQ(Text(title.value), "first");
  p::Release(title.value);

  // The very first read failed without leaving a value, so these four are all that is still live.
  for (p::Value v : {focus.value, again.value, first, second}) p::Release(v);
  EXPECT_EQ(sim::LiveValues(), 0);
  EXPECT_THAT(sim::Faults(), IsEmpty());
}

TEST_F(SimulatedDesktop, HangHoldsTheReadWithoutTheLockUntilUnblock) {
  scenes::Load(R"({"trusted":true,"applications":[{"pid":501,"attributes":{
      "AXSelectedText":{"$hang":true,"$then":"late"},
      "AXTitle":{"$sequence":[{"$hang":true},"after"]}}}]})");
  p::Value app = p::CreateApplicationElement(501);
  // Drops the record of the element's creation, so that the list checked while the read is held
  // has just one entry.
  sim::ClearCalls();

  Read held{};
  // The read does not return before Unblock, so it needs a thread of its own; on this one the test
  // would wait for itself.
  std::thread reader([&] { held = Copy(app, "AXSelectedText"); });
  // The outcome is kept and asserted only after the join. A failing ASSERT returns from the
  // function, and destroying a thread that was not joined ends the whole program.
  const bool blocked = WaitBlocked(1);
  // The desktop keeps answering while the read is held, and the held read has
  // not been recorded yet.
  EXPECT_TRUE(p::IsProcessTrusted(false));
  EXPECT_THAT(scenes::Calls(), ElementsAre(HasSubstr("AXIsProcessTrustedWithOptions")));
  sim::Unblock();
  reader.join();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(sim::Blocked(), 0);
  EXPECT_EQ(held.result, 0);
  EXPECT_EQ(Text(held.value), "late");
  // A held read is recorded when it finishes, so it comes after the trust check that was made
  // while it waited.
  EXPECT_THAT(scenes::Calls().back(), HasSubstr(R"("attribute":"AXSelectedText","result":0)"));

  // A hang inside a sequence: the first read blocks and answers null, the
  // next does not block.
  std::thread title_reader([&] { held = Copy(app, "AXTitle"); });
  bool was_held = WaitBlocked(1);
  sim::Unblock();
  title_reader.join();
  ASSERT_TRUE(was_held);
  EXPECT_EQ(held.result, 0);
  // A $hang without a $then succeeds with a null value once it is let go, so this read leaves
  // nothing to release.
  EXPECT_EQ(held.value, nullptr);
  Read after = Copy(app, "AXTitle");
  EXPECT_EQ(Text(after.value), "after");
  p::Release(after.value);

  // A hang that starts after an Unblock blocks again.
  std::thread late_reader([&] { held = Copy(app, "AXSelectedText"); });
  was_held = WaitBlocked(1);
  sim::Unblock();
  late_reader.join();
  ASSERT_TRUE(was_held);
  p::Release(held.value);
  p::Release(app);
}

TEST_F(SimulatedDesktop, AsleepApplicationWakesOnlyOnASuccessfulWrite) {
  // The two applications differ in how they take the waking write: 501 refuses it by its "writes"
  // entry, while 502 has no such entry and accepts writes.
  scenes::Load(R"({"applications":[
      {"pid":501,"asleepUntil":"AXManualAccessibility","writes":{"AXManualAccessibility":-25200},
       "attributes":{"AXFocusedUIElement":{"id":"doc"}}},
      {"pid":502,"asleepUntil":"AXManualAccessibility",
       "attributes":{"AXFocusedUIElement":{"$sequence":["first","second"]},
                     "AXFocusedWindow":"window","AXRole":"AXApplication"}}]})");
  p::Value stubborn = p::CreateApplicationElement(501);
  EXPECT_EQ(p::SetAttributeValueTrue(stubborn, "AXManualAccessibility"), -25200);
  // The attempt alone does not wake the application; the write has to succeed.
  EXPECT_EQ(Copy(stubborn, "AXFocusedUIElement").result, -25204);

  p::Value app = p::CreateApplicationElement(502);
  EXPECT_EQ(Copy(app, "AXFocusedUIElement").result, -25204);
  EXPECT_EQ(Copy(app, "AXFocusedWindow").result, -25204);
  Read role = Copy(app, "AXRole");  // only the focus attributes sleep
  EXPECT_EQ(role.result, 0);
  p::Release(role.value);
  // A write that succeeds on some other attribute wakes nothing either. The name has to be the one
  // in asleepUntil.
  EXPECT_EQ(p::SetAttributeValueTrue(app, "AXEnhancedUserInterface"), 0);
  EXPECT_EQ(Copy(app, "AXFocusedUIElement").result, -25204);

  // Woken through one application element, read through another: the refused
  // reads did not advance the sequence.
  EXPECT_EQ(p::SetAttributeValueTrue(app, "AXManualAccessibility"), 0);
  p::Value other = p::CreateApplicationElement(502);
  Read focus = Copy(other, "AXFocusedUIElement");
  EXPECT_EQ(focus.result, 0);
  // Two reads of this attribute were refused while the application slept. Had they counted, the
  // answer here would be "second".
  EXPECT_EQ(Text(focus.value), "first");
  for (p::Value v : {focus.value, other, app, stubborn}) p::Release(v);
  EXPECT_EQ(sim::LiveValues(), 0);
}

TEST_F(SimulatedDesktop, LatencySleepsEveryReadOfItsApplicationOutsideTheLock) {
  // Only 501 is slow. 502 is there to show that the delay belongs to one application and does not
  // hold up the whole desktop.
  scenes::Load(R"({"applications":[
      {"pid":501,"latencyMs":300,"attributes":{"AXFocusedUIElement":{"AXRole":"AXTextArea"}}},
      {"pid":502,"attributes":{"AXRole":"AXApplication"}}]})");
  using Clock = std::chrono::steady_clock;
  const auto millis = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  p::Value slow = p::CreateApplicationElement(501);
  p::Value fast = p::CreateApplicationElement(502);

  Clock::time_point start = Clock::now();
  Read focus = Copy(slow, "AXFocusedUIElement");
  EXPECT_GE(millis(Clock::now() - start), 300);

  // An element reached from the slow application is slow too; meanwhile a
  // read of another application goes through at once.
  long long slow_ms = 0;
  std::thread reader([&] {
    Clock::time_point t = Clock::now();
    Read role = Copy(focus.value, "AXRole");
    slow_ms = millis(Clock::now() - t);
    p::Release(role.value);
  });
  // Gives the reader time to get into its delay of 300 ms, so that the fast read below falls
  // inside it with about 250 ms to go.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  start = Clock::now();
  Read role = Copy(fast, "AXRole");
  // Were the lock held during the delay, this read would have to wait out the remaining 250 ms or
  // so. The limit of 100 ms lies well below that and still leaves room for a busy machine.
  EXPECT_LT(millis(Clock::now() - start), 100);
  // The reader writes slow_ms and reads focus.value, so it must be joined before the time is
  // checked and before the values are released.
  reader.join();
  EXPECT_GE(slow_ms, 300);

  for (p::Value v : {role.value, focus.value, slow, fast}) p::Release(v);
  EXPECT_EQ(sim::LiveValues(), 0);
}

TEST_F(SimulatedDesktop, WritesOneCallRecordPerOperation) {
  // JSON text cannot hold a lone surrogate, so the scene is parsed with an empty title and
  // SetString then puts the real one in its place.
  sim::Load(scenes::SetString(scenes::Parse(R"({"system":"14.2","trusted":true,"inputMonitoring":1,"onInputMonitoringRequest":0,
      "frontmost":501,"applications":[
      {"pid":501,"executable":"/Applications/Editor.app/Contents/MacOS/Editor",
       "bundleIdentifier":"com.example.editor","writes":{"AXEnhancedUserInterface":-25200},
       "attributes":{"AXFocusedUIElement":{"id":"doc",
         "AXSelectedTextMarkerRange":{"$range":"r1"},
         "AXStringForTextMarkerRange":"Hi",
         "AXChildren":["t",{"AXRole":"AXButton"}],
         "AXTitle":"", "AXSize":2.5, "AXEnabled":true,
         "AXParent":{"$sequence":[{"$error":-25212,"$leaves":{"AXRole":"x"}},{"$hang":true,"$then":{}}]}}}},
      {"pid":502,"element":false}]})"),
      "/applications/0/attributes/AXFocusedUIElement/AXTitle", u"\"quoted\"\n\xD800"));

  p::Value front = p::CopyFrontmostApplication();
  // Taking a pid from a value and releasing a value leave no record, so this line adds a single
  // entry, the lookup of the running application.
  p::Release(p::CopyRunningApplication(p::ProcessIdentifier(front)));
  p::Release(p::CopyExecutableFileName(front));
  p::Release(p::CopyBundleIdentifier(front));
  p::IsProcessTrusted(false);
  EXPECT_EQ(p::CreateApplicationElement(502), nullptr);
  p::Value app = p::CreateApplicationElement(501);
  p::SetAttributeValueTrue(app, "AXManualAccessibility");
  p::SetAttributeValueTrue(app, "AXEnhancedUserInterface");
  Read doc = Copy(app, "AXFocusedUIElement");
  Read range = Copy(doc.value, "AXSelectedTextMarkerRange");
  Read title = Copy(doc.value, "AXTitle");
  Read children = Copy(doc.value, "AXChildren");
  // The first answer of this sequence fails but leaves an element. That element is used as a
  // parameter further down, where its name tells the place it came from.
  Read parent = Copy(doc.value, "AXParent");
  Read size = Copy(doc.value, "AXSize");
  Read enabled = Copy(doc.value, "AXEnabled");
  // The second answer of the same sequence hangs, so it is read on another thread, which also
  // releases the element it gets after Unblock.
  std::thread hung([&] { p::Release(Copy(doc.value, "AXParent").value); });
  const bool was_blocked = WaitBlocked(1);
  sim::Unblock();
  hung.join();
  ASSERT_TRUE(was_blocked);
  // Borrowed from the children array, so it stays valid only as long as that array is not
  // released.
  p::Value button = p::ArrayValueAtIndex(children.value, 1);
  // Eight parameters of different kinds or names, in the order of the records expected below: a
  // range and a string are named by their content, an element by its path, an array just as
  // "array", a number and a boolean by their text, a running application by its pid.
  const p::Value parameters[] = {range.value,    title.value,    button, parent.value,
                                 children.value, size.value, enabled.value, front};
  for (p::Value parameter : parameters) {
    // Declared inside the loop so that each call finds it null; a value left from the round before
    // would be a fault.
    p::Value out = nullptr;
    p::CopyParameterizedAttributeValue(doc.value, "AXStringForTextMarkerRange", parameter, &out);
    p::Release(out);
  }
  p::Release(Copy(button, "AXRole").value);
  p::HIDCheckAccess(1);
  // The request changes what the desktop answers from here on: the check before it gives 1, and
  // the one after it gives 0, the value of onInputMonitoringRequest.
  p::HIDRequestAccess(1);
  p::HIDCheckAccess(1);
  p::OpenURL("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");

  EXPECT_THAT(
      scenes::Calls(),
      ElementsAre(
          R"({"op":"frontmostApplication","pid":501})",
          R"({"op":"runningApplicationWithProcessIdentifier","pid":501,"found":true})",
          R"({"op":"executableURL","pid":501})",
          R"({"op":"bundleIdentifier","pid":501})",
          R"({"op":"AXIsProcessTrustedWithOptions","prompt":false,"trusted":true})",
          R"({"op":"AXUIElementCreateApplication","pid":502,"element":null})",
          R"({"op":"AXUIElementCreateApplication","pid":501,"element":"app:501"})",
          R"({"op":"AXUIElementSetAttributeValue","element":"app:501","attribute":"AXManualAccessibility","value":true,"result":0})",
          R"({"op":"AXUIElementSetAttributeValue","element":"app:501","attribute":"AXEnhancedUserInterface","value":true,"result":-25200})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"app:501","attribute":"AXFocusedUIElement","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"doc","attribute":"AXSelectedTextMarkerRange","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"doc","attribute":"AXTitle","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"doc","attribute":"AXChildren","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"doc","attribute":"AXParent","result":-25212})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"doc","attribute":"AXSize","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"doc","attribute":"AXEnabled","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"doc","attribute":"AXParent","result":0})",
          R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXStringForTextMarkerRange","parameter":"r1","result":0})",
          // The title, whose lone surrogate JSON text cannot show: below.
          StartsWith(R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXStringForTextMarkerRange","parameter":"\"quoted\"\n)"),
          R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXStringForTextMarkerRange","parameter":"doc/AXChildren[1]","result":0})",
          R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXStringForTextMarkerRange","parameter":"doc/AXParent$sequence[0]$leaves","result":0})",
          R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXStringForTextMarkerRange","parameter":"array","result":0})",
          R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXStringForTextMarkerRange","parameter":"2.5","result":0})",
          R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXStringForTextMarkerRange","parameter":"true","result":0})",
          R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXStringForTextMarkerRange","parameter":"application:501","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"doc/AXChildren[1]","attribute":"AXRole","result":0})",
          R"({"op":"IOHIDCheckAccess","type":1,"result":1})",
          R"({"op":"IOHIDRequestAccess","type":1,"result":true})",
          R"({"op":"IOHIDCheckAccess","type":1,"result":0})",
          R"({"op":"openURL","url":"x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"})"));
  // A string parameter is named by its text, a lone surrogate kept.
  const std::vector<sim::CallRecord> records = sim::Calls();
  // Records 0 to 16 are the calls before the loop and record 17 is the range parameter, so 18 is
  // the title. A call added further up moves this index.
  const sim::CallRecord::Field* title_name = records.at(18).Find("parameter");
  ASSERT_NE(title_name, nullptr);
  // The units are compared directly here because the JSON text above replaces the lone surrogate
  // and cannot show that it was kept.
  EXPECT_EQ(title_name->text, u"\"quoted\"\n\xD800");

  // Names made from paths, for elements without an id.
  scenes::Load(R"({"frontmost":7,"applications":[{"pid":501,"attributes":{"AXFocusedUIElement":{
      "AXChildren":[0,0,{"AXParent":{"$sequence":[0,{"$hang":true,"$then":{}}]}}]}}}]})");
  // The frontmost pid 7 is not among the applications. The desktop still hands out a value for it,
  // which has no executable; both calls are recorded all the same.
  p::Value unlisted_front = p::CopyFrontmostApplication();
  EXPECT_EQ(p::CopyExecutableFileName(unlisted_front), nullptr);
  p::Value element = p::CreateApplicationElement(501);
  p::Value focus = Copy(element, "AXFocusedUIElement").value;
  p::Value list = Copy(focus, "AXChildren").value;
  p::Value third = p::ArrayValueAtIndex(list, 2);
  // Takes the first answer of the sequence, a plain number, so that the next read reaches the
  // $hang at index 1.
  p::Value zero = Copy(third, "AXParent").value;
  Read then{};
  std::thread reader([&] { then = Copy(third, "AXParent"); });
  const bool was_held = WaitBlocked(1);
  sim::Unblock();
  reader.join();
  ASSERT_TRUE(was_held);
  // Read only for its record, which must name the element by its whole path, through the sequence
  // index and the $then. The element has no such attribute, so no value comes back to be released.
  Copy(then.value, "AXRole");
  // The third child is not in this list, since it is borrowed from the array; releasing it would
  // be a fault.
  for (p::Value v : {then.value, zero, list, focus, element, unlisted_front}) p::Release(v);
  EXPECT_THAT(scenes::Calls(),
              ElementsAre(R"({"op":"frontmostApplication","pid":7})",
                          R"({"op":"executableURL","pid":7})",
                          HasSubstr(R"("element":"app:501"})"),
                          HasSubstr(R"("element":"app:501","attribute":"AXFocusedUIElement")"),
                          HasSubstr(R"("element":"app:501/AXFocusedUIElement","attribute":"AXChildren")"),
                          HasSubstr(R"("element":"app:501/AXFocusedUIElement/AXChildren[2]","attribute":"AXParent")"),
                          HasSubstr(R"("element":"app:501/AXFocusedUIElement/AXChildren[2]","attribute":"AXParent")"),
                          HasSubstr(R"("element":"app:501/AXFocusedUIElement/AXChildren[2]/AXParent$sequence[1]$then","attribute":"AXRole")")));
  EXPECT_THAT(sim::Faults(), IsEmpty());
}

TEST_F(SimulatedDesktop, RecordsEachMisuseAsAFault) {
  // The system is 10.14 so that the last row's HID call counts as misuse. The other rows do not
  // depend on the version.
  const char* scene = R"({"system":"10.14","applications":[{"pid":501,"attributes":{
      "AXFocusedUIElement":{"id":"doc","AXChildren":["a"],"AXValue":"text"}}}]})";
  // Four live values made anew for each row. A misuse may use them but must not release them,
  // because the loop does that afterwards.
  struct Held {
    p::Value app, doc, children, text;
  };
  struct Case {
    const char* name;
    std::function<void(const Held&)> misuse;
    const char* fault;
  };
  const Case cases[] = {
      {"double release",
       [](const Held& h) {
         // Releases a value of its own twice and leaves the held ones alone, so that the count at
         // the end of the row still has to come out at zero.
         p::Value text = Copy(h.doc, "AXValue").value;
         p::Release(text);
         p::Release(text);
       },
       "double release"},
      {"use after release",
       [](const Held&) {
         p::Value element = p::CreateApplicationElement(501);
         p::Release(element);
         // The released element is answered with an error and does not bring the program down, so
         // the test can go on and look at the fault.
         EXPECT_EQ(Copy(element, "AXFocusedUIElement").result, -25201);
       },
       "use of a released value"},
      {"release of null", [](const Held&) { p::Release(nullptr); }, "release of null"},
      {"release of a borrowed entry",
       [](const Held& h) { p::Release(p::ArrayValueAtIndex(h.children, 0)); },
       "release of a value never handed out"},
      {"array call on a string",
       [](const Held& h) { EXPECT_EQ(p::ArrayCount(h.text), 0); },
       "array call on a non-array"},
      {"index out of range",
       [](const Held& h) { EXPECT_EQ(p::ArrayValueAtIndex(h.children, 1), nullptr); },
       "array index out of range"},
      {"element call on a string",
       [](const Held& h) { EXPECT_EQ(Copy(h.text, "AXRole").result, -25201); },
       "element call on a non-element"},
      {"element call on null",
       [](const Held&) { EXPECT_EQ(p::SetAttributeValueTrue(nullptr, "AXRole"), -25201); },
       "element call on a non-element"},
      {"string call on an element",
       [](const Held& h) { EXPECT_EQ(p::UTF8Length(h.doc), 0u); },
       "string call on a non-string"},
      {"UTF-16 length of an element",
       [](const Held& h) { EXPECT_EQ(p::UTF16Length(h.doc), 0u); },
       "string call on a non-string"},
      {"UTF-16 units past the end",
       [](const Held& h) {
         // The text has 4 units and 5 are asked for. The call is recorded with the length asked
         // for, even though it is a fault.
         char16_t units[5] = {};
         p::CopyUTF16(h.text, units, 5);
         EXPECT_EQ(scenes::Calls().back(), R"({"op":"CFStringGetCharacters","length":5})");
       },
       "string range out of bounds"},
      {"UTF-16 units into no buffer",
       [](const Held& h) { p::CopyUTF16(h.text, nullptr, 4); },
       "null parameter"},
      {"kind of null",
       [](const Held&) { EXPECT_EQ(p::KindOf(nullptr), p::Kind::kOther); },
       "null parameter"},
      {"null parameter",
       [](const Held& h) {
         p::Value out = nullptr;
         // The missing parameter makes the call fail, yet it is still recorded, with the parameter
         // given as null and the out-value untouched.
         EXPECT_EQ(p::CopyParameterizedAttributeValue(h.doc, "AXValue", nullptr, &out), -25201);
         EXPECT_EQ(out, nullptr);
         EXPECT_EQ(scenes::Calls().back(),
                   R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc","attribute":"AXValue","parameter":null,"result":-25201})");
       },
       "null parameter"},
      {"out-value not null",
       [](const Held& h) {
         // Starts from a live value on purpose. The refused read must leave it as it was, or the
         // caller would lose the only reference it can release.
         p::Value out = h.text;
         EXPECT_EQ(p::CopyAttributeValue(h.doc, "AXValue", &out), -25201);
         EXPECT_EQ(out, h.text);
       },
       "out-value not null on entry"},
      {"HID on 10.14",
       [](const Held&) {
         // On an older system the call still answers, and is recorded, besides being a fault.
         EXPECT_EQ(p::HIDCheckAccess(1), 2);
         EXPECT_EQ(scenes::Calls().back(), R"({"op":"IOHIDCheckAccess","type":1,"result":2})");
       },
       "HID call on a system older than 10.15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading afresh for each row also clears the fault of the row before; otherwise the check for
    // no faults ahead of the misuse would fail from the second row on.
    scenes::Load(scene);
    Held h;
    h.app = p::CreateApplicationElement(501);
    h.doc = Copy(h.app, "AXFocusedUIElement").value;
    h.children = Copy(h.doc, "AXChildren").value;
    h.text = Copy(h.doc, "AXValue").value;
    ASSERT_THAT(sim::Faults(), IsEmpty());
    c.misuse(h);
    // Exactly one fault is expected per misuse. The part after the colon holds details and is not
    // compared.
    EXPECT_THAT(sim::Faults(), ElementsAre(StartsWith(std::string(c.fault) + ": ")));
    for (p::Value v : {h.text, h.children, h.doc, h.app}) p::Release(v);
    // The misuse must not have upset the count: a second release, for example, may not be
    // subtracted again.
    EXPECT_EQ(sim::LiveValues(), 0);
  }
}

TEST_F(SimulatedDesktop, LoadStartsANewGenerationOfValues) {
  const char* scene = R"({"frontmost":501,"applications":[{"pid":501,
      "attributes":{"AXFocusedUIElement":{"id":"doc","AXValue":"old"}}}]})";
  scenes::Load(scene);
  p::Value front = p::CopyFrontmostApplication();
  p::Value app = p::CreateApplicationElement(501);
  p::Value doc = Copy(app, "AXFocusedUIElement").value;
  ASSERT_EQ(sim::LiveValues(), 3);

  scenes::Load(R"({"applications":[{"pid":501,"attributes":{"AXFocusedUIElement":{"AXValue":"new"}}}]})");
  // None of the three values was released, yet the count starts at zero, since only values of the
  // desktop now loaded are counted.
  EXPECT_EQ(sim::LiveValues(), 0);
  // An element of the old desktop still answers from it, and neither it nor
  // what it hands out counts in the new one.
  Read old_value = Copy(doc, "AXValue");
  EXPECT_EQ(Text(old_value.value), "old");
  EXPECT_EQ(sim::LiveValues(), 0);
  p::Value fresh = p::CreateApplicationElement(501);
  EXPECT_EQ(sim::LiveValues(), 1);
  for (p::Value v : {old_value.value, doc, app, front}) p::Release(v);
  // Releasing four values of the old desktop is neither a fault nor subtracted from the new count,
  // which still holds just the fresh element.
  EXPECT_EQ(sim::LiveValues(), 1);
  EXPECT_THAT(sim::Faults(), IsEmpty());
  p::Release(fresh);
  EXPECT_EQ(sim::LiveValues(), 0);

  // Releasing an old value a second time is still a double release.
  p::Release(front);
  EXPECT_THAT(sim::Faults(), ElementsAre(StartsWith("double release: ")));
}

TEST_F(SimulatedDesktop, ConvertsStringsToUTF8) {
  // The title with the lone surrogate is set after parsing, as JSON text cannot carry it. The NULs
  // and the surrogate pair can be written as JSON escapes.
  sim::Load(scenes::SetString(
      scenes::Parse(u8R"({"applications":[{"pid":501,"executable":"/bin/Ed\u0000it",
          "attributes":{"AXAccent":"é","AXNul":"a\u0000b","AXLone":"","AXPair":"\ud83d\ude00",
                        "AXNumber":3}}]})"),
      "/applications/0/attributes/AXLone", u"x\xD800"));
  p::Value app = p::CreateApplicationElement(501);
  struct Case {
    const char* attribute;
    std::string utf8;
    bool equals_c_string;  // EqualsString(value, utf8.c_str())
    std::u16string utf16;
  };
  // U+1F600 takes four bytes in UTF-8 but two units in UTF-16, so AXPair tells the two lengths
  // apart: UTF8Length must give 4 for it, and UTF16Length 2.
  const Case cases[] = {
      {"AXAccent", "\xc3\xa9", true, u"\u00e9"},
      {"AXNul", std::string("a\0b", 3), false, std::u16string(u"a\0b", 3)},  // the C string is only "a"
      {"AXLone", "", false, u"x\xD800"},                                     // no UTF-8 form
      {"AXPair", "\xf0\x9f\x98\x80", true, u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    p::Value string = Copy(app, c.attribute).value;
    EXPECT_EQ(p::UTF8Length(string), c.utf8.size());
    EXPECT_EQ(Text(string), c.utf8);
    // The C string ends at its first NUL, so "a\0b" is compared as "a" and does not match. A lone
    // surrogate matches nothing here, because the value has no UTF-8 form to compare.
    EXPECT_EQ(p::EqualsString(string, c.utf8.c_str()), c.equals_c_string);
    // Every string has its UTF-16 form, and reading it is recorded.
    std::u16string units(p::UTF16Length(string), u'\0');
    p::CopyUTF16(string, units.data(), units.size());
    EXPECT_EQ(units, c.utf16);
    // The recorded length counts UTF-16 units and not characters, so it is 2 for the single
    // character of AXPair.
    EXPECT_EQ(scenes::Calls().back(),
              R"({"op":"CFStringGetCharacters","length":)" + std::to_string(c.utf16.size()) + "}");
    p::Release(string);
  }

  p::Value running = p::CopyRunningApplication(501);
  p::Value name = p::CopyExecutableFileName(running);
  // The file name is what follows the last slash, with the NUL inside it kept: 5 characters, of
  // which a C string would show only "Ed".
  EXPECT_EQ(Text(name), std::string("Ed\0it", 5));
  EXPECT_EQ(p::CopyBundleIdentifier(running), nullptr);
  // The length of null is 0 and no fault, as the empty fault list below confirms, whereas KindOf
  // and EqualsString do record one for null.
  EXPECT_EQ(p::UTF8Length(nullptr), 0u);
  EXPECT_EQ(p::UTF16Length(nullptr), 0u);

  // EqualsString tells kinds apart without a fault; only null is one.
  p::Value number = Copy(app, "AXNumber").value;
  EXPECT_FALSE(p::EqualsString(number, "3"));
  EXPECT_THAT(sim::Faults(), IsEmpty());
  EXPECT_FALSE(p::EqualsString(nullptr, "3"));
  EXPECT_THAT(sim::Faults(), ElementsAre(StartsWith("null parameter: ")));

  for (p::Value v : {number, name, running, app}) p::Release(v);
  EXPECT_EQ(sim::LiveValues(), 0);
}

// ---- Inject: the answer of the n-th call replaced

TEST_F(SimulatedDesktop, InjectReplacesTheAnswerOfEveryKindOfCall) {
  // The scene's own answers differ from those injected below, so a check can tell which of the two
  // it got. The application sleeps and refuses the write that would wake it, so only an injected
  // success can.
  const char* scene = R"({"system":"14.2","trusted":false,"inputMonitoring":1,"frontmost":501,
      "applications":[{"pid":501,"executable":"/bin/Editor","bundleIdentifier":"com.example.editor",
        "asleepUntil":"AXManualAccessibility","writes":{"AXManualAccessibility":-25200},
        "attributes":{"AXFocusedUIElement":{"id":"doc","AXSelectedText":"scene"}}},
      {"pid":502,"running":false,"element":false}]})";
  scenes::Load(scene);
  // One call of each operation, most with their answer replaced (null: the
  // scene answers); positions count from the Load.
  const char* injected[] = {
      "502",                   // 0 frontmostApplication: that pid
      "null",                  // 1 runningApplicationWithProcessIdentifier(501): none found
      "503",                   // 2 runningApplicationWithProcessIdentifier(502): found, as pid 503
      R"("Other\u0000name")",  // 3 executableURL: that file name
      "null",                  // 4 bundleIdentifier: none
      "true",                  // 5 AXIsProcessTrustedWithOptions
      "null",                  // 6 AXUIElementCreateApplication: no element
      nullptr,                 // 7 AXUIElementCreateApplication
      R"({"$error":0})",       // 8 AXUIElementSetAttributeValue: success, which wakes it
      R"({"$error":-25204})",  // 9 AXUIElementCopyAttributeValue: fails
      R"({"$error":-25212,"$leaves":{"AXValue":"kept"}})",  // 10 fails, leaving an element
      nullptr,                                              // 11 a read of the element left
      R"({"AXSelectedText":"injected"})",                   // 12 an element named call:12
      R"({"$range":"r9"})",  // 13 a read of an attribute the element lacks succeeds
      R"("text")",           // 14 AXUIElementCopyParameterizedAttributeValue
      "7",                   // 15 IOHIDCheckAccess
      "false",               // 16 IOHIDRequestAccess
  };
  // A null pointer in the table means that nothing is injected at that position. The text "null"
  // is something else: an injected answer, with which the call finds nothing.
  for (size_t i = 0; i < std::size(injected); ++i) {
    if (injected[i]) scenes::Inject(i, injected[i]);
  }

  // From here on the order of recorded calls has to match the table above line by line, and one
  // more or one fewer would shift all later answers. Reading a pid, taking UTF-8 text and asking
  // for a kind are not recorded, so those may stand in between.
  p::Value front = p::CopyFrontmostApplication();
  EXPECT_EQ(p::ProcessIdentifier(front), 502);
  EXPECT_EQ(p::CopyRunningApplication(501), nullptr);
  // The scene lists 502 as not running. The injected number makes the call find an application,
  // and with another pid, while the record still shows the pid that was asked for.
  p::Value running = p::CopyRunningApplication(502);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(p::ProcessIdentifier(running), 503);
  // This value has pid 502, whose entry in the scene names no executable, so the name can only be
  // the injected one.
  p::Value name = p::CopyExecutableFileName(front);
  EXPECT_EQ(Text(name), std::string("Other\0name", 10));
  EXPECT_EQ(p::CopyBundleIdentifier(front), nullptr);
  EXPECT_TRUE(p::IsProcessTrusted(false));
  EXPECT_EQ(p::CreateApplicationElement(501), nullptr);
  p::Value app = p::CreateApplicationElement(501);  // 6 was used: the scene answers again
  // In the scene this write fails with -25200. The injected success has the full effect of a real
  // one and wakes the application, which the last read of the focus relies on.
  EXPECT_EQ(p::SetAttributeValueTrue(app, "AXManualAccessibility"), 0);
  // The application is awake by now, so this failure comes from the injection at position 9 and
  // not from the scene.
  EXPECT_EQ(Copy(app, "AXFocusedUIElement").result, -25204);
  Read left = Copy(app, "AXFocusedUIElement");
  EXPECT_EQ(left.result, -25212);
  ASSERT_NE(left.value, nullptr);
  Read kept = Copy(left.value, "AXValue");  // the left element answers from its own tree
  EXPECT_EQ(Text(kept.value), "kept");
  Read focus = Copy(app, "AXFocusedUIElement");
  // The injected element has no such attribute of its own, so without the injection at position 13
  // this read would fail.
  Read range = Copy(focus.value, "AXSelectedTextMarkerRange");
  EXPECT_EQ(range.result, 0);
  EXPECT_EQ(p::KindOf(range.value), p::Kind::kOther);
  p::Value text = nullptr;
  EXPECT_EQ(p::CopyParameterizedAttributeValue(focus.value, "AXStringForTextMarkerRange",
                                                range.value, &text), 0);
  EXPECT_EQ(Text(text), "text");
  EXPECT_EQ(p::HIDCheckAccess(1), 7);
  EXPECT_FALSE(p::HIDRequestAccess(1));
  // Past the injections, the scene answers; the write above woke the application.
  Read selected = Copy(focus.value, "AXSelectedText");
  // The element made by the injection at position 12 goes on answering from its own tree, and not
  // from the scene's focused element, whose text is "scene".
  EXPECT_EQ(Text(selected.value), "injected");
  // Nothing is injected for this call. It succeeds only because the earlier injected write took
  // effect; asleep, the application would answer -25204.
  Read doc = Copy(app, "AXFocusedUIElement");
  EXPECT_EQ(doc.result, 0);

  EXPECT_THAT(
      scenes::Calls(),
      ElementsAre(
          R"({"op":"frontmostApplication","pid":502,"injected":true})",
          R"({"op":"runningApplicationWithProcessIdentifier","pid":501,"found":false,"injected":true})",
          R"({"op":"runningApplicationWithProcessIdentifier","pid":502,"found":true,"injected":true})",
          R"({"op":"executableURL","pid":502,"injected":true})",
          R"({"op":"bundleIdentifier","pid":502,"injected":true})",
          R"({"op":"AXIsProcessTrustedWithOptions","prompt":false,"trusted":true,"injected":true})",
          R"({"op":"AXUIElementCreateApplication","pid":501,"element":null,"injected":true})",
          R"({"op":"AXUIElementCreateApplication","pid":501,"element":"app:501"})",
          R"({"op":"AXUIElementSetAttributeValue","element":"app:501","attribute":"AXManualAccessibility","value":true,"result":0,"injected":true})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"app:501","attribute":"AXFocusedUIElement","result":-25204,"injected":true})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"app:501","attribute":"AXFocusedUIElement","result":-25212,"injected":true})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"call:10$leaves","attribute":"AXValue","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"app:501","attribute":"AXFocusedUIElement","result":0,"injected":true})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"call:12","attribute":"AXSelectedTextMarkerRange","result":0,"injected":true})",
          R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"call:12","attribute":"AXStringForTextMarkerRange","parameter":"r9","result":0,"injected":true})",
          R"({"op":"IOHIDCheckAccess","type":1,"result":7,"injected":true})",
          R"({"op":"IOHIDRequestAccess","type":1,"result":false,"injected":true})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"call:12","attribute":"AXSelectedText","result":0})",
          R"({"op":"AXUIElementCopyAttributeValue","element":"app:501","attribute":"AXFocusedUIElement","result":0})"));
  EXPECT_THAT(sim::Faults(), IsEmpty());
  for (p::Value v : {doc.value, selected.value, text, range.value, focus.value, kept.value,
                     left.value, app, name, running, front}) {
    p::Release(v);
  }
  EXPECT_EQ(sim::LiveValues(), 0);
}

TEST_F(SimulatedDesktop, InjectRefusesMalformedAnswersByPathAndInjectsNothing) {
  scenes::Load(R"({"frontmost":501,"applications":[{"pid":501}]})");
  struct Case {
    const char* answer;
    const char* message;
  };
  const Case cases[] = {
      {R"({"$error":"x"})", "answer.$error must be an integer"},
      {R"({"$error":1,"$leaves":{"$error":2}})",
       "answer.$leaves must be a string, number, boolean, element, array, $range or null"},
      {R"({"$range":5})", "answer.$range must be a string"},
      {R"({"$sequence":["a"]})", "answer must not be a $sequence or a $hang: it answers one call"},
      {R"({"$hang":true})", "answer must not be a $sequence or a $hang: it answers one call"},
      {R"({"$error":1,"$hang":true})", "answer has an unknown key $hang"},
      {R"([1,{"$error":1}])", "answer[1] must be a string, number, boolean, element, array, $range or null"},
      {R"({"AXChildren":[{"id":3}]})", "answer.AXChildren[0].id must be a string"},
      {R"({"AXValue":{"$sequence":[]}})", "answer.AXValue.$sequence must be a non-empty array"},
  };
  // All rows aim at position 0, which the single call after the loop then takes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    try {
      scenes::Inject(0, c.answer);
      ADD_FAILURE() << "injected";
    } catch (const sim::SceneError& error) {
      // Only the start of the message is compared, which covers the path of the offending place
      // inside the answer.
      EXPECT_THAT(error.what(), StartsWith(c.message));
    }
  }
  // Makes the call at position 0. Its record has no "injected" mark, so none of the refused
  // answers was kept.
  p::Release(p::CopyFrontmostApplication());
  EXPECT_THAT(scenes::Calls(), ElementsAre(R"({"op":"frontmostApplication","pid":501})"));

  // A call already made cannot be replaced any more.
  try {
    // The answer itself is well formed; it is refused because its position has been used by the
    // call just above.
    scenes::Inject(0, "null");
    ADD_FAILURE() << "injected";
  } catch (const sim::SceneError& error) {
    EXPECT_STREQ(error.what(), "n must not be a call already made (1 made so far)");
  }
  EXPECT_THAT(sim::Faults(), IsEmpty());
}

TEST_F(SimulatedDesktop, InjectCountsFromLoadResetOrClearCallsWhichDropWhatIsLeft) {
  const char* scene = R"({"frontmost":501,"applications":[{"pid":501}]})";
  // Makes `count` calls and gives the pid each answered, with 0 for a call that found nothing.
  // Every value is released again, so the final count of live values can be zero.
  const auto fronts = [](int count) {
    std::vector<int32_t> pids;
    for (int i = 0; i < count; ++i) {
      p::Value front = p::CopyFrontmostApplication();
      pids.push_back(front ? p::ProcessIdentifier(front) : 0);
      if (front) p::Release(front);
    }
    return pids;
  };
  scenes::Load(scene);
  // Several at once; a second injection at one position replaces the first.
  scenes::Inject(3, "603");
  // Added after the injection at 3, which shows that positions need not be given in rising order.
  scenes::Inject(1, "601");
  scenes::Inject(1, "null");
  EXPECT_THAT(fronts(4), ElementsAre(501, 0, 501, 603));

  const std::vector<std::function<void()>> restarts = {
      [&] { scenes::Load(scene); },
      [] { sim::ClearCalls(); },
      [&] {
        // After a Reset there is no frontmost application, so the scene has to be loaded again for
        // the calls to answer 501.
        sim::Reset();
        scenes::Load(scene);
      },
  };
  for (size_t i = 0; i < restarts.size(); ++i) {
    SCOPED_TRACE(i);
    scenes::Load(scene);
    // Moves the count to 2. If a restart did not set it back, the injection at 1 further down
    // would be refused as a call already made.
    fronts(2);
    scenes::Inject(2, "700");  // never reached: the count restarts first
    scenes::Inject(5, "null");
    restarts[i]();
    scenes::Inject(1, "701");
    // A leftover from before the restart would show in the third answer, as 700 in place of 501.
    EXPECT_THAT(fronts(3), ElementsAre(501, 701, 501));
  }
  EXPECT_THAT(sim::Faults(), IsEmpty());
  EXPECT_EQ(sim::LiveValues(), 0);
}

TEST_F(SimulatedDesktop, InjectedAnswerAnOperationCannotGiveIsAFaultAndTheSceneAnswers) {
  const char* scene = R"({"trusted":true,"inputMonitoring":1,"frontmost":501,
      "applications":[{"pid":501,"executable":"/bin/Editor","bundleIdentifier":"com.example.editor",
        "writes":{"AXManualAccessibility":-25200},"attributes":{"AXRole":"AXApplication"}}]})";
  // `form` is the wording with which the fault describes the kind of answer given. `call` also
  // checks that the scene's own answer came through, and releases what it gets, as it runs twice
  // per row.
  struct Case {
    const char* op;
    const char* answer;
    const char* form;
    std::function<void()> call;  // makes the call, as its last
  };
  // Shared by the two rows about writes. It creates the element first, so the write is the second
  // call and the injection goes to position 1.
  const auto write = [] {
    p::Value a = p::CreateApplicationElement(501);
    EXPECT_EQ(p::SetAttributeValueTrue(a, "AXManualAccessibility"), -25200);
    p::Release(a);
  };
  const Case cases[] = {
      {"frontmostApplication", R"("501")", "a string",
       [] { p::Value a = p::CopyFrontmostApplication(); EXPECT_EQ(p::ProcessIdentifier(a), 501); p::Release(a); }},
      {"frontmostApplication", "1.5", "a number",
       [] { p::Value a = p::CopyFrontmostApplication(); EXPECT_EQ(p::ProcessIdentifier(a), 501); p::Release(a); }},
      {"runningApplicationWithProcessIdentifier", R"({"$error":-1})", "an $error",
       [] { p::Value a = p::CopyRunningApplication(501); EXPECT_NE(a, nullptr); p::Release(a); }},
      {"AXIsProcessTrustedWithOptions", "0", "a number", [] { EXPECT_TRUE(p::IsProcessTrusted(true)); }},
      {"AXUIElementCreateApplication", R"({"id":"other"})", "an element",
       [] { p::Value a = p::CreateApplicationElement(501); EXPECT_NE(a, nullptr); p::Release(a); }},
      {"AXUIElementSetAttributeValue", R"({"$error":-1,"$leaves":1})", "an $error with $leaves", write},
      {"AXUIElementSetAttributeValue", "0", "a number", write},
      {"IOHIDCheckAccess", "true", "a boolean", [] { EXPECT_EQ(p::HIDCheckAccess(1), 1); }},
      {"IOHIDRequestAccess", "1", "a number", [] { EXPECT_FALSE(p::HIDRequestAccess(1)); }},
      {"openURL", "null", "null", [] { p::OpenURL("x-apple.systempreferences:"); }},
      {"CFStringGetCharacters", R"("other")", "a string",
       [] {
         // Two calls are needed to get hold of a string, so the one under test comes third, at
         // position 2.
         p::Value a = p::CopyRunningApplication(501);
         p::Value identifier = p::CopyBundleIdentifier(a);
         char16_t units[3] = {};
         p::CopyUTF16(identifier, units, 3);
         EXPECT_EQ(std::u16string(units, 3), u"com");
         p::Release(identifier);
         p::Release(a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " given " + c.answer);
    // The call under test is the last; inject at its position.
    scenes::Load(scene);
    // A first run without an injection, made only to count the calls. With n calls ahead of the
    // last one, n is its position; the Load that follows starts the count again, so the second run
    // meets the injected answer there.
    c.call();
    const size_t n = scenes::Calls().size() - 1;
    scenes::Load(scene);
    scenes::Inject(n, c.answer);
    c.call();
    // The whole fault is compared: position, operation and the form of the answer. ElementsAre
    // also rules out any second fault.
    EXPECT_THAT(sim::Faults(),
                ElementsAre("injected answer the operation cannot give: call " + std::to_string(n) +
                            " (" + c.op + ") given " + c.form));
    const std::vector<std::string> calls = scenes::Calls();
    // A refused injection neither adds a record nor drops one, and the checks below want the last
    // one to look like that of an ordinary call.
    ASSERT_EQ(calls.size(), n + 1);
    EXPECT_THAT(calls[n], StartsWith("{\"op\":\"" + std::string(c.op) + "\""));
    EXPECT_THAT(calls[n], ::testing::Not(HasSubstr("injected")));
    EXPECT_EQ(sim::LiveValues(), 0);
  }
}

TEST_F(SimulatedDesktop, InjectedReadAnswersWhateverTheSceneWouldSay) {
  const char* scene = R"({"applications":[{"pid":501,"asleepUntil":"AXManualAccessibility",
      "attributes":{"AXTitle":{"$sequence":["first","second"]},
                    "AXParent":{"$hang":true,"$then":"let go"}}}]})";
  scenes::Load(scene);
  p::Value asleep = p::CreateApplicationElement(501);  // 0
  p::Value unlisted = p::CreateApplicationElement(9);  // 1
  scenes::Inject(2, R"({"id":"focus"})");  // asleep: the scene would refuse it
  scenes::Inject(3, R"("found")");         // an unlisted pid: every read would fail
  scenes::Inject(4, "null");               // instead of the first answer of a $sequence
  Read focus = Copy(asleep, "AXFocusedUIElement");
  Read found = Copy(unlisted, "AXValue");
  Read title = Copy(asleep, "AXTitle");
  EXPECT_EQ(focus.result, 0);
  EXPECT_EQ(Text(found.value), "found");
  // The injected null is a success without a value, so there is nothing to release for this read.
  EXPECT_EQ(title.result, 0);
  EXPECT_EQ(title.value, nullptr);
  Read next = Copy(asleep, "AXTitle");  // the sequence did not count the injected read
  EXPECT_EQ(Text(next.value), "first");

  // A read held by $hang takes its position when it starts: the calls made
  // while it is held come after it.
  scenes::Inject(7, R"({"$error":-25204})");
  Read held{};
  std::thread reader([&] { held = Copy(asleep, "AXParent"); });  // 6
  // Waits until the other read has started and so taken position 6. Only then is the next read
  // sure to be number 7, the one with the injected error.
  ASSERT_TRUE(WaitBlocked(1));
  Read during = Copy(focus.value, "AXRole");  // 7
  sim::Unblock();
  reader.join();
  EXPECT_EQ(Text(held.value), "let go");
  EXPECT_EQ(during.result, -25204);

  // Values of a replaced scene answer from it, never with an injected answer;
  // their reads still take a position.
  scenes::Load(scene);
  // Position 0 goes to the read through the old element, which uses up the number but ignores this
  // answer. The creation after it is 1, so the injection at 2 meets the read through the fresh
  // element.
  scenes::Inject(0, R"({"$error":-1})");
  scenes::Inject(2, R"({"$error":-2})");
  Read old_title = Copy(asleep, "AXTitle");
  // The old scene's sequence goes on where it stood: "first" was given before the Load, and the
  // read answered by injection had not counted.
  EXPECT_EQ(Text(old_title.value), "second");
  p::Value fresh = p::CreateApplicationElement(501);
  EXPECT_EQ(Copy(fresh, "AXTitle").result, -2);

  // Values of both scenes are released together. The old ones are not subtracted from the new
  // count, so the zero below comes from the fresh element alone.
  for (p::Value v : {old_title.value, held.value, next.value, found.value, focus.value, unlisted,
                     asleep, fresh}) {
    p::Release(v);
  }
  EXPECT_THAT(scenes::Calls(),
              ElementsAre(HasSubstr(R"("attribute":"AXTitle","result":0})"),
                          HasSubstr(R"("op":"AXUIElementCreateApplication")"),
                          HasSubstr(R"("attribute":"AXTitle","result":-2,"injected":true})")));
  EXPECT_THAT(sim::Faults(), IsEmpty());
  EXPECT_EQ(sim::LiveValues(), 0);
}

TEST_F(SimulatedDesktop, ServesManyThreadsAtOnce) {
  scenes::Load(R"({"frontmost":501,"applications":[{"pid":501,"attributes":{
      "AXFocusedUIElement":{"AXSelectedText":"Hello","AXChildren":[{"AXRole":"AXButton"}]}}}]})");
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  // Threads only count mismatches here, and the single check comes after the joins, so a broken
  // run reports one number and not thousands of failures.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Each round makes four recorded calls, this creation and three reads, and releases all
        // four values before the next round.
        p::Value app = p::CreateApplicationElement(501);
        p::Value doc = Copy(app, "AXFocusedUIElement").value;
        p::Value text = Copy(doc, "AXSelectedText").value;
        p::Value children = Copy(doc, "AXChildren").value;
        if (!p::EqualsString(text, "Hello") || p::ArrayCount(children) != 1) ++wrong;
        for (p::Value v : {children, text, doc, app}) p::Release(v);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(sim::LiveValues(), 0);
  EXPECT_THAT(sim::Faults(), IsEmpty());
  // The comparison and the array count leave no record, so the total is 8 × 2000 × 4 = 64000. A
  // record lost between threads would make it smaller.
  EXPECT_EQ(scenes::Calls().size(), size_t{kThreads} * kRounds * 4);
}

}  // namespace
