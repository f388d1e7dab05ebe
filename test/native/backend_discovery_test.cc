// Focused element discovery: one pass (application element, manual
// accessibility for the applications that need it, focus with the window as
// stand-in), the walk over the element's descendants, and the two passes
// around it.
#include <ostream>
#include <string>
#include <vector>

#include "mac/backend.h"
#include "call_records.h"
#include "desktop_fixture.h"

namespace {

namespace impl = selection::impl;
namespace platform = selection::platform;

using selection::ScopedValue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using records::BundleIdentifier;
using records::Create;
using records::Lookup;
using records::Read;
using records::Write;

std::string FocusRead(int result) { return Read("app:501", "AXFocusedUIElement", result); }
std::string WindowRead(int result) { return Read("app:501", "AXFocusedWindow", result); }
std::string ChildrenRead(const std::string& element, int result = 0) {
  return Read(element, "AXChildren", result);
}

// Application 501 with the given bundle identifier (a JSON literal), extra
// application fields and application-element attributes.
std::string Scene(const std::string& bundleIdentifier, const std::string& attributes,
                  const std::string& fields = "") {
  return R"({"trusted":true,"frontmost":501,"applications":[{"pid":501,)"
         R"("executable":"/Applications/App.app/Contents/MacOS/App","bundleIdentifier":)" +
         bundleIdentifier + fields + R"(,"attributes":{)" + attributes + "}}]}";
}
std::string EditorScene(const std::string& attributes, const std::string& fields = "") {
  return Scene(R"("com.example.editor")", attributes, fields);
}

const char kDoc[] = R"("AXFocusedUIElement":{"id":"doc","AXRole":"AXTextArea"})";

// Element L<from> with a chain of single children down to L<to>.
std::string Chain(int from, int to) {
  std::string element = R"({"id":"L)" + std::to_string(from) + "\"";
  if (from < to) element += R"(,"AXChildren":[)" + Chain(from + 1, to) + "]";
  return element + "}";
}

class Discovery : public DesktopTest {
 protected:
  static void ExpectNothingHeld() {
    EXPECT_EQ(selection::simulated::LiveValues(), 0);
    EXPECT_THAT(selection::simulated::Faults(), IsEmpty());
  }

  // The desktop's name of `element`, from the record of a read of an
  // attribute that no element has. Appends that record to the calls.
  static std::string NameOf(const ScopedValue& element) {
    ScopedValue out;
    platform::CopyAttributeValue(element.get(), "AXProbe", out.receive());
    const std::string record = Calls().back();
    const std::string key = R"("element":")";
    const size_t start = record.find(key) + key.size();
    return record.substr(start, record.find('"', start) - start);
  }
};

// ---- One pass

TEST_F(Discovery, WithoutAnApplicationElementNothingElseIsAsked) {
  Load(Scene(R"("com.google.Chrome")", kDoc, R"(,"element":false)"));

  EXPECT_FALSE(impl::_GetFocusedElement(501));
  EXPECT_THAT(Calls(), ElementsAre(Create(501, false)));

  ClearCalls();
  EXPECT_FALSE(impl::GetFocusedElement(501));
  EXPECT_THAT(Calls(), ElementsAre(Create(501, false)));
}

TEST_F(Discovery, AnUnlistedProcessHasAnElementThatAnswersNothing) {
  Load(EditorScene(kDoc));
  EXPECT_FALSE(impl::GetFocusedElement(777));
  EXPECT_THAT(Calls(), ElementsAre(Create(777), Lookup(777, false),
                                   Read("app:777", "AXFocusedUIElement", -25204),
                                   Read("app:777", "AXFocusedWindow", -25204)));
}

// What one pass returns for each answer of the focus and window reads, and
// which reads it makes. A value that a failed read leaves is released and not
// used; a value of the wrong kind from a successful read counts as none.
struct FocusCase {
  const char* name;
  const char* focused;  // JSON answer of AXFocusedUIElement, or null for absent
  const char* window;   // JSON answer of AXFocusedWindow, or null for absent
  const char* found;    // name of the element returned, or null for none
  std::vector<std::string> reads;
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

class FocusPass : public Discovery, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusPass, ReturnsTheFocusOrTheWindowOrNothing) {
  const FocusCase& c = GetParam();
  std::string attributes;
  if (c.focused) attributes += std::string(R"("AXFocusedUIElement":)") + c.focused;
  if (c.focused && c.window) attributes += ",";
  if (c.window) attributes += std::string(R"("AXFocusedWindow":)") + c.window;
  Load(EditorScene(attributes));

  ScopedValue element = impl::_GetFocusedElement(501);

  std::vector<std::string> expected = {Create(501), Lookup(501, true), BundleIdentifier(501)};
  expected.insert(expected.end(), c.reads.begin(), c.reads.end());
  EXPECT_THAT(Calls(), ElementsAreArray(expected));
  if (c.found) {
    ASSERT_TRUE(element);
    EXPECT_EQ(selection::simulated::LiveValues(), 1);
    EXPECT_EQ(NameOf(element), c.found);
  } else {
    EXPECT_FALSE(element);
  }
}

const char kWin[] = R"({"id":"win"})";
const char kStale[] = R"({"$error":-25204,"$leaves":{"id":"stale"}})";

INSTANTIATE_TEST_SUITE_P(
    Answers, FocusPass,
    ::testing::Values(
        FocusCase{"Focus", R"({"id":"doc"})", kWin, "doc", {FocusRead(0)}},
        FocusCase{"FocusWithoutValue", "null", kWin, nullptr, {FocusRead(0)}},
        FocusCase{"FocusNotAnElement", R"("doc")", kWin, nullptr, {FocusRead(0)}},
        FocusCase{"FocusAnArray", R"([{"id":"doc"}])", kWin, nullptr, {FocusRead(0)}},
        FocusCase{"FocusFailsWindowStandsIn", R"({"$error":-25212})", kWin, "win",
                  {FocusRead(-25212), WindowRead(0)}},
        FocusCase{"FocusUnsupportedWindowStandsIn", nullptr, kWin, "win",
                  {FocusRead(-25205), WindowRead(0)}},
        FocusCase{"FocusFailsLeavingAValue", kStale, kWin, "win",
                  {FocusRead(-25204), WindowRead(0)}},
        FocusCase{"BothFail", R"({"$error":-25204})", R"({"$error":-25204})", nullptr,
                  {FocusRead(-25204), WindowRead(-25204)}},
        FocusCase{"BothUnsupported", nullptr, nullptr, nullptr,
                  {FocusRead(-25205), WindowRead(-25205)}},
        FocusCase{"WindowFailsLeavingAValue", R"({"$error":-25204})", kStale, nullptr,
                  {FocusRead(-25204), WindowRead(-25204)}},
        FocusCase{"WindowNotAnElement", R"({"$error":-25204})", "42", nullptr,
                  {FocusRead(-25204), WindowRead(0)}},
        FocusCase{"WindowWithoutValue", R"({"$error":-25204})", "null", nullptr,
                  {FocusRead(-25204), WindowRead(0)}}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return info.param.name; });

// ---- Manual accessibility

// Both attributes are written with true, in this order, in each pass: four
// writes in all. The whole two-pass sequence, walk included, once.
TEST_F(Discovery, ChromeIsSwitchedOnInEachPassBeforeItsFocusIsRead) {
  Load(Scene(R"("com.google.Chrome")",
             R"("AXFocusedUIElement":{"id":"doc","AXChildren":[{"id":"leaf"}]})"));

  ScopedValue element = impl::GetFocusedElement(501);

  const std::vector<std::string> pass = {
      Create(501), Lookup(501, true), BundleIdentifier(501), Write("AXManualAccessibility", 0),
      Write("AXEnhancedUserInterface", 0), FocusRead(0)};
  std::vector<std::string> expected = pass;
  expected.push_back(ChildrenRead("doc"));
  expected.push_back(Read("leaf", "AXChildren", -25205));
  expected.insert(expected.end(), pass.begin(), pass.end());
  EXPECT_THAT(Calls(), ElementsAreArray(expected));
  ASSERT_TRUE(element);
  EXPECT_EQ(selection::simulated::LiveValues(), 1);
  EXPECT_EQ(NameOf(element), "doc");
}

TEST_F(Discovery, EveryMemberOfTheSetIsSwitchedOn) {
  const char* const members[] = {
      R"("com.google.Chrome")", R"("org.mozilla.firefox")", R"("notion.id")",
      R"("com.microsoft.edgemac")",
      // The identifier is compared as a platform string made from its bytes
      // would be: up to its first NUL.
      R"("notion.id\u0000beta")",
  };
  for (const char* member : members) {
    SCOPED_TRACE(member);
    Load(Scene(member, kDoc));
    EXPECT_TRUE(impl::GetFocusedElement(501));
    EXPECT_THAT(CallsOf("AXUIElementSetAttributeValue"),
                ElementsAre(Write("AXManualAccessibility", 0), Write("AXEnhancedUserInterface", 0),
                            Write("AXManualAccessibility", 0),
                            Write("AXEnhancedUserInterface", 0)));
    ExpectNothingHeld();
  }
}

TEST_F(Discovery, AFailingFirstWriteDoesNotStopTheSecondNorTheRead) {
  Load(Scene(R"("org.mozilla.firefox")", kDoc, R"(,"writes":{"AXManualAccessibility":-25200})"));

  ScopedValue element = impl::GetFocusedElement(501);

  EXPECT_THAT(CallsOf("AXUIElementSetAttributeValue"),
              ElementsAre(Write("AXManualAccessibility", -25200), Write("AXEnhancedUserInterface", 0),
                          Write("AXManualAccessibility", -25200),
                          Write("AXEnhancedUserInterface", 0)));
  EXPECT_THAT(CallsOf("AXUIElementCopyAttributeValue"),
              ElementsAre(FocusRead(0), Read("doc", "AXChildren", -25205), FocusRead(0)));
  ASSERT_TRUE(element);
  EXPECT_EQ(NameOf(element), "doc");
}

TEST_F(Discovery, IdentifiersOutsideTheSetGetNoWrites) {
  const char* const outsiders[] = {
      R"("com.google.chrome")", R"("COM.GOOGLE.CHROME")", R"("com.google.Chrome.canary")",
      R"("org.mozilla.Firefox")", R"(" notion.id")", R"("com.microsoft.edge")", R"("")",
      "null",
  };
  for (const char* outsider : outsiders) {
    SCOPED_TRACE(outsider);
    Load(Scene(outsider, kDoc));
    EXPECT_TRUE(impl::GetFocusedElement(501));
    EXPECT_THAT(CallsOf("AXUIElementSetAttributeValue"), IsEmpty());
    EXPECT_THAT(CallsOf("AXUIElementCopyAttributeValue"),
                ElementsAre(FocusRead(0), Read("doc", "AXChildren", -25205), FocusRead(0)));
    ExpectNothingHeld();
  }
}

// An application that answers its focus only once manual accessibility has
// been switched on: the writes come before the read in the same pass.
TEST_F(Discovery, AnAsleepApplicationAnswersOnceTheRightWriteSucceeded) {
  struct Case {
    const char* what;
    const char* bundleIdentifier;
    const char* fields;
    bool found;
  };
  const Case cases[] = {
      {"member woken", R"("com.google.Chrome")", R"(,"asleepUntil":"AXManualAccessibility")",
       true},
      {"woken by the second write", R"("notion.id")",
       R"(,"asleepUntil":"AXEnhancedUserInterface")", true},
      {"member whose write fails",
       R"("com.google.Chrome")",
       R"(,"asleepUntil":"AXManualAccessibility","writes":{"AXManualAccessibility":-25200})",
       false},
      {"not a member", R"("com.example.editor")", R"(,"asleepUntil":"AXManualAccessibility")",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(Scene(c.bundleIdentifier, kDoc, c.fields));
    ScopedValue element = impl::GetFocusedElement(501);
    EXPECT_EQ(static_cast<bool>(element), c.found);
    if (c.found) {
      EXPECT_THAT(CallsOf("AXUIElementCopyAttributeValue"),
                  ElementsAre(FocusRead(0), Read("doc", "AXChildren", -25205), FocusRead(0)));
    } else {
      EXPECT_THAT(CallsOf("AXUIElementCopyAttributeValue"),
                  ElementsAre(FocusRead(-25204), WindowRead(-25204)));
    }
    element.reset();
    ExpectNothingHeld();
  }
}

// ---- Two passes

TEST_F(Discovery, AFirstPassThatFindsNothingEndsDiscovery) {
  Load(EditorScene(R"("AXFocusedUIElement":{"$error":-25204},"AXFocusedWindow":null)"));

  EXPECT_FALSE(impl::GetFocusedElement(501));
  EXPECT_THAT(Calls(), ElementsAre(Create(501), Lookup(501, true), BundleIdentifier(501),
                                   FocusRead(-25204), WindowRead(0)));
}

TEST_F(Discovery, ASecondPassThatFindsNothingGivesNothing) {
  Load(EditorScene(R"("AXFocusedUIElement":{"$sequence":[
      {"id":"doc","AXChildren":[]},
      {"$error":-25204}]})"));

  EXPECT_FALSE(impl::GetFocusedElement(501));
  EXPECT_THAT(Calls(), ElementsAre(Create(501), Lookup(501, true), BundleIdentifier(501),
                                   FocusRead(0), ChildrenRead("doc"), Create(501),
                                   Lookup(501, true), BundleIdentifier(501), FocusRead(-25204),
                                   WindowRead(-25205)));
}

// The focus moved between the passes: the second pass's element is the one
// returned, and the first is gone.
TEST_F(Discovery, TheSecondPassDecides) {
  Load(EditorScene(R"("AXFocusedUIElement":{"$sequence":[{"id":"first"},{"id":"second"}]})"));

  ScopedValue element = impl::GetFocusedElement(501);

  EXPECT_THAT(CallsOf("AXUIElementCopyAttributeValue"),
              ElementsAre(FocusRead(0), Read("first", "AXChildren", -25205), FocusRead(0)));
  ASSERT_TRUE(element);
  EXPECT_EQ(selection::simulated::LiveValues(), 1);
  EXPECT_EQ(NameOf(element), "second");
}

// ---- The walk

// A chain under the application element: the walk reads AXChildren on as
// many levels as its depth, and on none for a depth of 0 or below.
TEST_F(Discovery, TheWalkReadsAsManyLevelsAsItsDepth) {
  Load(EditorScene(R"("AXChildren":[)" + Chain(1, 12) + "]"));
  for (int depth : {-2147483647 - 1, -1, 0, 1, 3, 8}) {
    SCOPED_TRACE(depth);
    ScopedValue application(platform::CreateApplicationElement(501));
    ClearCalls();

    impl::TouchDescendantElements(application.get(), depth);

    std::vector<std::string> expected;
    for (int level = 0; level < depth; ++level) {
      expected.push_back(ChildrenRead(level == 0 ? "app:501" : "L" + std::to_string(level)));
    }
    EXPECT_THAT(Calls(), ElementsAreArray(expected));
    application.reset();
    ExpectNothingHeld();
  }
}

TEST_F(Discovery, TheWalkOfNoElementAsksNothing) {
  Load(EditorScene(kDoc));
  impl::TouchDescendantElements(nullptr, 8);
  impl::TouchDescendantElements(nullptr, 0);
  EXPECT_THAT(Calls(), IsEmpty());
}

// Discovery walks with depth 8: AXChildren is read on the focused element and
// seven levels below it; the eighth level is fetched but not asked.
TEST_F(Discovery, DiscoveryWalksEightLevels) {
  Load(EditorScene(R"("AXFocusedUIElement":)" + Chain(0, 11)));

  EXPECT_TRUE(impl::GetFocusedElement(501));

  std::vector<std::string> expected = {FocusRead(0)};
  for (int level = 0; level < 8; ++level) expected.push_back(ChildrenRead("L" + std::to_string(level)));
  expected.push_back(FocusRead(0));
  EXPECT_THAT(CallsOf("AXUIElementCopyAttributeValue"), ElementsAreArray(expected));
}

// Children without ids, named by their place.
TEST_F(Discovery, TheWalkVisitsTheFirstEightChildrenOnly) {
  std::string children;
  for (int i = 0; i < 20; ++i) children += std::string(i > 0 ? "," : "") + R"({"AXChildren":[{}]})";
  Load(EditorScene(R"("AXChildren":[)" + children + "]"));
  ScopedValue application(platform::CreateApplicationElement(501));
  ClearCalls();

  impl::TouchDescendantElements(application.get(), 2);

  std::vector<std::string> expected = {ChildrenRead("app:501")};
  for (int i = 0; i < 8; ++i) {
    expected.push_back(ChildrenRead("app:501/AXChildren[" + std::to_string(i) + "]"));
  }
  EXPECT_THAT(Calls(), ElementsAreArray(expected));
}

// A child whose children cannot be had is a leaf: its branch ends, its later
// siblings are still visited. What a failed read leaves is never walked.
TEST_F(Discovery, AChildWithoutUsableChildrenEndsOnlyItsBranch) {
  Load(EditorScene(R"("AXChildren":[
      {"id":"failing","AXChildren":{"$error":-25204}},
      {"id":"leaving","AXChildren":{"$error":-25204,"$leaves":[{"id":"ghost"}]}},
      {"id":"unsupported"},
      {"id":"string","AXChildren":"not children"},
      {"id":"number","AXChildren":3},
      {"id":"element","AXChildren":{"id":"lone"}},
      {"id":"none","AXChildren":null},
      {"id":"last","AXChildren":[{"id":"deep"}]}])"));
  ScopedValue application(platform::CreateApplicationElement(501));
  ClearCalls();

  impl::TouchDescendantElements(application.get(), 3);

  EXPECT_THAT(Calls(),
              ElementsAre(ChildrenRead("app:501"), ChildrenRead("failing", -25204),
                          ChildrenRead("leaving", -25204), ChildrenRead("unsupported", -25205),
                          ChildrenRead("string"), ChildrenRead("number"),
                          ChildrenRead("element"), ChildrenRead("none"), ChildrenRead("last"),
                          ChildrenRead("deep", -25205)));
}

// Entries that are absent or not elements are skipped, and still take their
// place among the first eight.
TEST_F(Discovery, EntriesThatAreNotElementsAreSkipped) {
  Load(EditorScene(R"("AXChildren":[null, "text", 5, true, ["nested"], {"$range":"r"},
      {"id":"at6","AXChildren":[]},
      {"id":"at7","AXChildren":[{"id":"deep"}]},
      {"id":"at8"}])"));
  ScopedValue application(platform::CreateApplicationElement(501));
  ClearCalls();

  impl::TouchDescendantElements(application.get(), 3);

  EXPECT_THAT(Calls(), ElementsAre(ChildrenRead("app:501"), ChildrenRead("at6"),
                                   ChildrenRead("at7"), ChildrenRead("deep", -25205)));
}

}  // namespace
