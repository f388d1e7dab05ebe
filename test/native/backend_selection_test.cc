// The selected text with its text-marker route, the editability of the
// focused control, and the assembly of one whole selection.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mac/backend.h"
#include "call_records.h"
#include "desktop_fixture.h"

namespace {

namespace impl = selection::impl;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::SizeIs;
using records::BundleIdentifier;
using records::Create;
using records::ExecutableURL;
using records::Frontmost;
using records::kNoFrontmost;
using records::Lookup;
using records::Read;
using records::Units;

std::string Trust(bool trusted) { return records::Trust(false, trusted); }
std::string TextRead(int result) { return Read("doc", "AXSelectedText", result); }
std::string RangeRead(int result) { return Read("doc", "AXSelectedTextMarkerRange", result); }
std::string StringRead(const std::string& range, int result) {
  return R"({"op":"AXUIElementCopyParameterizedAttributeValue","element":"doc",)"
         R"("attribute":"AXStringForTextMarkerRange","parameter":")" +
         range + R"(","result":)" + std::to_string(result) + "}";
}
std::string RoleRead(int result) { return Read("doc", "AXRole", result); }

// Application 501, an editor in front of a trusted host, whose
// application-element attributes are given; `fields` adds application fields.
std::string AppScene(const std::string& attributes, const std::string& fields = "") {
  return R"({"trusted":true,"frontmost":501,"applications":[{"pid":501,)"
         R"("executable":"/Applications/Editor.app/Contents/MacOS/Editor",)"
         R"("bundleIdentifier":"com.example.editor")" +
         fields + R"(,"attributes":{)" + attributes + "}}]}";
}
// The same with the focused element "doc" holding the given attributes.
std::string DocScene(const std::string& doc, const std::string& fields = "") {
  return AppScene(R"("AXFocusedUIElement":{"id":"doc",)" + doc + "}", fields);
}

// One discovery pass of application 501 (not in the set) that finds its focus.
std::vector<std::string> Pass() {
  return {Create(501), Lookup(501, true), BundleIdentifier(501),
          Read("app:501", "AXFocusedUIElement", 0)};
}
// GetFocusedElement of 501 whose focus is "doc", a leaf.
std::vector<std::string> Discover() {
  std::vector<std::string> calls = Pass();
  calls.push_back(Read("doc", "AXChildren", -25205));
  const std::vector<std::string> second = Pass();
  calls.insert(calls.end(), second.begin(), second.end());
  return calls;
}

template <typename Operation>
std::string FailureOf(Operation operation) {
  try {
    operation();
  } catch (const selection::RuntimeException& exception) {
    return exception.what();
  }
  return "(no failure)";
}

// The reads of the selected text, in order: the text, the range, the string
// for the range, and the string's UTF-16 units when it has no UTF-8 form.
std::vector<std::string> TextReads() {
  std::vector<std::string> reads;
  for (const std::string& call : scenes::Calls()) {
    if (call.find(R"("attribute":"AXSelectedText)") != std::string::npos ||
        call.find(R"("attribute":"AXStringForTextMarkerRange")") != std::string::npos ||
        call.find(R"("op":"CFStringGetCharacters")") != std::string::npos) {
      reads.push_back(call);
    }
  }
  return reads;
}

// ---- The selected text

struct TextCase {
  const char* name;
  std::string doc;     // attributes of the focused element "doc"
  bool succeeds;
  std::string text;    // when it succeeds
  std::vector<std::string> reads;
  // When set, the selected text "doc" holds, as UTF-16: for a string that
  // JSON text cannot hold.
  std::u16string selected = {};
};

constexpr char kSelectedText[] = "/applications/0/attributes/AXFocusedUIElement/AXSelectedText";

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SelectedText : public DesktopTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SelectedText, ReadsTheTextOrTakesTheMarkerRouteOnlyWhenNothingWasLeft) {
  const TextCase& c = GetParam();
  scenes::SceneValue scene = scenes::Parse(DocScene(c.doc));
  if (!c.selected.empty()) scene = scenes::SetString(std::move(scene), kSelectedText, c.selected);
  Load(scene);

  if (c.succeeds) {
    const std::string text = impl::GetSelectionText(501);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), c.text.size());
  } else {
    EXPECT_EQ(FailureOf([] { impl::GetSelectionText(501); }), "no valid selection, pid: 501");
  }
  EXPECT_THAT(TextReads(), ElementsAreArray(c.reads));
  // The text is read after a whole discovery, and nothing follows the reads.
  std::vector<std::string> expected = Discover();
  expected.insert(expected.end(), c.reads.begin(), c.reads.end());
  EXPECT_THAT(Calls(), ElementsAreArray(expected));
}

const char kRoute[] = R"("AXSelectedTextMarkerRange":{"$range":"r1"},"AXStringForTextMarkerRange":"World")";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SelectedText,
    ::testing::Values(
        TextCase{"Text", R"("AXSelectedText":"Hello")", true, "Hello", {TextRead(0)}},
        TextCase{"EmptyTextWithoutTheRoute", R"("AXSelectedText":"",)" + std::string(kRoute),
                 true, "", {TextRead(0)}},
        TextCase{"NonASCIIAndNulAsUTF8Bytes", R"("AXSelectedText":"caf\u00e9\u0000\u65e5")", true,
                 std::string("caf\xC3\xA9\0\xE6\x97\xA5", 9), {TextRead(0)}},
        TextCase{"TextWithoutAUTF8FormWithEachLoneSurrogateReplaced", R"("AXSelectedText":"")",
                 true, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", {TextRead(0), Units(4)},
                 u"a\xD800" u"b\xDC00"},
        TextCase{"MarkerRoute", R"("AXSelectedText":{"$error":-25205},)" + std::string(kRoute),
                 true, "World", {TextRead(-25205), RangeRead(0), StringRead("r1", 0)}},
        TextCase{"MarkerRouteWhenTextIsUnsupported",
                 R"("AXSelectedTextMarkerRange":{"$range":"r2"},)"
                 R"("AXStringForTextMarkerRange":"\u00e9t\u00e9")",
                 true, "\xC3\xA9t\xC3\xA9",
                 {TextRead(-25205), RangeRead(0), StringRead("r2", 0)}},
        TextCase{"RangeReadFails",
                 R"("AXSelectedText":{"$error":-25204},"AXSelectedTextMarkerRange":{"$error":-25205},)"
                 R"("AXStringForTextMarkerRange":"World")",
                 false, "", {TextRead(-25204), RangeRead(-25205)}},
        TextCase{"RangeReadFailsLeavingARange",
                 R"("AXSelectedText":{"$error":-25204},)"
                 R"("AXSelectedTextMarkerRange":{"$error":-25204,"$leaves":{"$range":"r1"}},)"
                 R"("AXStringForTextMarkerRange":"World")",
                 false, "", {TextRead(-25204), RangeRead(-25204)}},
        TextCase{"RangeWithoutValue",
                 R"("AXSelectedText":{"$error":-25204},"AXSelectedTextMarkerRange":null,)"
                 R"("AXStringForTextMarkerRange":"World")",
                 false, "", {TextRead(-25204), RangeRead(0)}},
        TextCase{"StringForRangeFails",
                 R"("AXSelectedText":{"$error":-25204},"AXSelectedTextMarkerRange":{"$range":"r1"},)"
                 R"("AXStringForTextMarkerRange":{"$error":-25212})",
                 false, "", {TextRead(-25204), RangeRead(0), StringRead("r1", -25212)}},
        TextCase{"StringForRangeFailsLeavingAString",
                 R"("AXSelectedText":{"$error":-25204},"AXSelectedTextMarkerRange":{"$range":"r1"},)"
                 R"("AXStringForTextMarkerRange":{"$error":-25212,"$leaves":"stale"})",
                 false, "", {TextRead(-25204), RangeRead(0), StringRead("r1", -25212)}},
        TextCase{"StringForRangeWithoutValue",
                 R"("AXSelectedText":{"$error":-25204},"AXSelectedTextMarkerRange":{"$range":"r1"},)"
                 R"("AXStringForTextMarkerRange":null)",
                 false, "", {TextRead(-25204), RangeRead(0), StringRead("r1", 0)}},
        TextCase{"StringForRangeNotAString",
                 R"("AXSelectedText":{"$error":-25204},"AXSelectedTextMarkerRange":{"$range":"r1"},)"
                 R"("AXStringForTextMarkerRange":42)",
                 false, "", {TextRead(-25204), RangeRead(0), StringRead("r1", 0)}},
        TextCase{"TextFailsLeavingAValue",
                 R"("AXSelectedText":{"$error":-25204,"$leaves":"stale"},)" + std::string(kRoute),
                 false, "", {TextRead(-25204)}},
        TextCase{"TextWithoutValue", R"("AXSelectedText":null,)" + std::string(kRoute), false, "",
                 {TextRead(0)}},
        TextCase{"TextNotAString", R"("AXSelectedText":42,)" + std::string(kRoute), false, "",
                 {TextRead(0)}},
        TextCase{"TextAnElement", R"("AXSelectedText":{"id":"inner"},)" + std::string(kRoute),
                 false, "", {TextRead(0)}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// ---- Editability

struct RoleCase {
  const char* name;
  const char* role;  // JSON answer of AXRole
  bool editable;
  // When set, the role as UTF-16: for a string that JSON text cannot hold.
  std::u16string utf16 = {};
};

void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class Editability : public DesktopTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(Editability, OnlyTheThreeTextRolesAreEditable) {
  const RoleCase& c = GetParam();
  scenes::SceneValue scene =
      scenes::Parse(DocScene(std::string(R"("AXSelectedText":"Hello","AXRole":)") + c.role));
  if (!c.utf16.empty()) {
    scene = scenes::SetString(std::move(scene), "/applications/0/attributes/AXFocusedUIElement/AXRole",
                              c.utf16);
  }
  Load(scene);

  EXPECT_EQ(impl::GetSelectionTextEditable(501), c.editable);

  std::vector<std::string> expected = Discover();
  expected.push_back(RoleRead(0));
  EXPECT_THAT(Calls(), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Roles, Editability,
    ::testing::Values(RoleCase{"TextArea", R"("AXTextArea")", true},
                      RoleCase{"TextField", R"("AXTextField")", true},
                      RoleCase{"ComboBox", R"("AXComboBox")", true},
                      RoleCase{"StaticText", R"("AXStaticText")", false},
                      RoleCase{"OtherCase", R"("axtextarea")", false},
                      RoleCase{"TrailingBlank", R"("AXTextArea ")", false},
                      RoleCase{"Empty", R"("")", false},
                      RoleCase{"WithoutUTF8Form", R"("")", false, u"\xD800"},
                      RoleCase{"Number", "7", false},
                      RoleCase{"Boolean", "true", false},
                      RoleCase{"Null", "null", false},
                      RoleCase{"Element", R"({"id":"AXTextArea"})", false},
                      RoleCase{"Array", R"(["AXTextArea"])", false},
                      RoleCase{"Range", R"({"$range":"AXTextArea"})", false}),
    [](const ::testing::TestParamInfo<RoleCase>& info) { return info.param.name; });

// A failed role read is a failure, not "not editable", even when it leaves an
// editable role behind.
TEST_F(Editability, AnUnreadableRoleFailsWithoutABlankBeforeTheId) {
  struct Case {
    const char* what;
    const char* doc;
    int result;
  };
  const Case cases[] = {
      {"unsupported", R"("AXSelectedText":"Hello")", -25205},
      {"failing", R"("AXRole":{"$error":-25204})", -25204},
      {"failing, leaving a role", R"("AXRole":{"$error":-25204,"$leaves":"AXTextArea"})", -25204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(DocScene(c.doc));
    EXPECT_EQ(FailureOf([] { impl::GetSelectionTextEditable(501); }),
              "no valid selection, pid:501");
    EXPECT_EQ(Calls().back(), RoleRead(c.result));
    EXPECT_EQ(selection::simulated::LiveValues(), 0);
    EXPECT_THAT(selection::simulated::Faults(), IsEmpty());
  }
}

TEST_F(Editability, WithoutAFocusedElementNeitherAttributeIsRead) {
  Load(AppScene(R"("AXRole":"AXApplication","AXSelectedText":"Hello")"));

  EXPECT_EQ(FailureOf([] { impl::GetSelectionText(501); }), "no focused element");
  EXPECT_EQ(FailureOf([] { impl::GetSelectionTextEditable(501); }), "no focused element");
  const std::vector<std::string> pass = {Create(501), Lookup(501, true), BundleIdentifier(501),
                                         Read("app:501", "AXFocusedUIElement", -25205),
                                         Read("app:501", "AXFocusedWindow", -25205)};
  std::vector<std::string> expected = pass;
  expected.insert(expected.end(), pass.begin(), pass.end());
  EXPECT_THAT(Calls(), ElementsAreArray(expected));
}

TEST_F(Editability, MessagesCarryTheSignedProcessId) {
  Load(R"({"applications":[{"pid":-1,"attributes":{
    "AXFocusedUIElement":{"id":"doc","AXSelectedText":{"$error":-25204}}}}]})");
  EXPECT_EQ(FailureOf([] { impl::GetSelectionText(-1); }), "no valid selection, pid: -1");
  EXPECT_EQ(FailureOf([] { impl::GetSelectionTextEditable(-1); }), "no valid selection, pid:-1");
}

// ---- The whole selection

class Assembly : public DesktopTest {};

TEST_F(Assembly, AFullSelectionAndTheWholeSequenceOfCalls) {
  Load(DocScene(R"("AXRole":"AXTextArea","AXSelectedText":"Hello")"));

  const impl::Selection selection = impl::GetSelection();

  EXPECT_EQ(selection.text, "Hello");
  EXPECT_TRUE(selection.editable);
  ASSERT_TRUE(selection.application);
  EXPECT_EQ(selection.application->pid, 501);
  EXPECT_THAT(selection.application->name, Optional(std::string("Editor")));
  EXPECT_THAT(selection.application->bundleIdentifier, Optional(std::string("com.example.editor")));

  std::vector<std::string> expected = {Frontmost(501), Trust(true)};
  const std::vector<std::string> discovery = Discover();
  expected.insert(expected.end(), discovery.begin(), discovery.end());
  expected.push_back(TextRead(0));
  expected.insert(expected.end(), discovery.begin(), discovery.end());
  expected.push_back(RoleRead(0));
  const std::vector<std::string> lookups = {Lookup(501, true), ExecutableURL(501),
                                            Lookup(501, true), BundleIdentifier(501)};
  expected.insert(expected.end(), lookups.begin(), lookups.end());
  EXPECT_THAT(Calls(), ElementsAreArray(expected));
}

// Before anything is read from the application.
TEST_F(Assembly, NoFrontProcessAndNoTrustStopBeforeAnyRead) {
  struct Case {
    const char* what;
    std::string scene;
    const char* message;
    std::vector<std::string> calls;
  };
  const std::string doc = R"("AXFocusedUIElement":{"id":"doc","AXSelectedText":"Hello"})";
  const Case cases[] = {
      {"no frontmost application", R"({"trusted":true})", "no front process", {kNoFrontmost}},
      {"process id 0",
       R"({"trusted":true,"frontmost":0,"applications":[{"pid":0,"attributes":{)" + doc + "}}]}",
       "no front process", {Frontmost(0)}},
      {"untrusted",
       R"({"trusted":false,"frontmost":501,"applications":[{"pid":501,"attributes":{)" + doc +
           "}}]}",
       "permission not enabled", {Frontmost(501), Trust(false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.scene);
    EXPECT_EQ(FailureOf([] { impl::GetSelection(); }), c.message);
    EXPECT_THAT(Calls(), ElementsAreArray(c.calls));
    EXPECT_EQ(selection::simulated::LiveValues(), 0);
    EXPECT_THAT(selection::simulated::Faults(), IsEmpty());
  }
}

// Only 0 means no front process: -1 goes on like any other id.
TEST_F(Assembly, ANegativeProcessIdIsAnOrdinaryOne) {
  Load(R"({"trusted":true,"frontmost":-1})");
  EXPECT_EQ(FailureOf([] { impl::GetSelection(); }), "no valid selection, pid:-1");
  EXPECT_THAT(Calls(), ElementsAre(Frontmost(-1), Trust(true), Create(-1), Lookup(-1, false),
                                   Read("app:-1", "AXFocusedUIElement", -25204),
                                   Read("app:-1", "AXFocusedWindow", -25204)));

  Load(R"({"trusted":true,"frontmost":-1,"applications":[{"pid":-1,"executable":"/bin/tool",
    "attributes":{"AXFocusedUIElement":{"id":"doc","AXSelectedText":"x","AXRole":"AXTextField"}}}]})");
  const impl::Selection selection = impl::GetSelection();
  EXPECT_EQ(selection.text, "x");
  EXPECT_TRUE(selection.editable);
  ASSERT_TRUE(selection.application);
  EXPECT_EQ(selection.application->pid, -1);
  EXPECT_THAT(selection.application->name, Optional(std::string("tool")));
  EXPECT_EQ(selection.application->bundleIdentifier, std::nullopt);
}

// Whatever failed inside, the caller sees one message, and nothing after the
// failing step is asked.
struct UnreadableCase {
  const char* name;
  const char* attributes;  // of the application element
  std::string lastCall;
  size_t passes;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableSelection : public DesktopTest,
                            public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSelection, FailsWithTheProcessIdAndAsksNothingMore) {
  const UnreadableCase& c = GetParam();
  Load(AppScene(c.attributes));

  EXPECT_EQ(FailureOf([] { impl::GetSelection(); }), "no valid selection, pid:501");
  EXPECT_EQ(Calls().back(), c.lastCall);
  EXPECT_THAT(CallsOf("AXUIElementCreateApplication"), SizeIs(c.passes));
  EXPECT_THAT(CallsOf("executableURL"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnreadableSelection,
    ::testing::Values(
        UnreadableCase{"NoFocusedElement", R"("AXRole":"AXApplication")",
                       Read("app:501", "AXFocusedWindow", -25205), 1},
        UnreadableCase{"TextUnreadable",
                       R"("AXFocusedUIElement":{"id":"doc","AXRole":"AXTextArea",)"
                       R"("AXSelectedText":{"$error":-25204}})",
                       RangeRead(-25205), 2},
        UnreadableCase{"RoleUnreadableAfterTheText",
                       R"("AXFocusedUIElement":{"id":"doc","AXSelectedText":"Hello",)"
                       R"("AXRole":{"$error":-25204}})",
                       RoleRead(-25204), 4},
        UnreadableCase{"FocusLostBeforeTheRole",
                       R"("AXFocusedUIElement":{"$sequence":[)"
                       R"({"id":"doc","AXSelectedText":"Hello","AXRole":"AXTextArea"},)"
                       R"({"id":"doc","AXSelectedText":"Hello","AXRole":"AXTextArea"},)"
                       R"({"$error":-25204}]})",
                       Read("app:501", "AXFocusedWindow", -25205), 3}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// Resolved selections: an empty text, and application fields left absent
// where the platform has nothing.
struct ResolvedCase {
  const char* name;
  std::string fields;  // application fields
  const char* doc;
  std::string text;
  bool editable;
  std::optional<std::string> applicationName;
  std::optional<std::string> bundleIdentifier;
  std::vector<std::string> lookups;  // the calls after the role read
};

void PrintTo(const ResolvedCase& c, std::ostream* os) { *os << c.name; }

class ResolvedSelection : public DesktopTest,
                          public ::testing::WithParamInterface<ResolvedCase> {};

TEST_P(ResolvedSelection, KeepsWhatThePlatformHad) {
  const ResolvedCase& c = GetParam();
  Load(R"({"trusted":true,"frontmost":501,"applications":[{"pid":501)" + c.fields +
       R"(,"attributes":{"AXFocusedUIElement":{"id":"doc",)" + c.doc + "}}}]}");

  const impl::Selection selection = impl::GetSelection();

  EXPECT_EQ(selection.text, c.text);
  EXPECT_EQ(selection.editable, c.editable);
  ASSERT_TRUE(selection.application);
  EXPECT_EQ(selection.application->pid, 501);
  EXPECT_EQ(selection.application->name, c.applicationName);
  EXPECT_EQ(selection.application->bundleIdentifier, c.bundleIdentifier);
  const std::vector<std::string> calls = Calls();
  const size_t role = calls.size() - c.lookups.size() - 1;
  EXPECT_EQ(calls[role], RoleRead(0));
  EXPECT_EQ(std::vector<std::string>(calls.begin() + role + 1, calls.end()), c.lookups);
}

const char kEditor[] =
    R"(,"executable":"/Applications/Editor.app/Contents/MacOS/Editor","bundleIdentifier":"com.example.editor")";

INSTANTIATE_TEST_SUITE_P(
    Fields, ResolvedSelection,
    ::testing::Values(
        ResolvedCase{"EmptySelection", kEditor, R"("AXSelectedText":"","AXRole":"AXTextField")",
                     "", true, "Editor", "com.example.editor",
                     {Lookup(501, true), ExecutableURL(501), Lookup(501, true),
                      BundleIdentifier(501)}},
        ResolvedCase{"NotEditable", kEditor, R"("AXSelectedText":"Title","AXRole":"AXStaticText")",
                     "Title", false, "Editor", "com.example.editor",
                     {Lookup(501, true), ExecutableURL(501), Lookup(501, true),
                      BundleIdentifier(501)}},
        ResolvedCase{"NoBundleIdentifier", R"(,"executable":"/usr/local/bin/tool")",
                     R"("AXSelectedText":"x","AXRole":"AXTextArea")", "x", true, "tool",
                     std::nullopt,
                     {Lookup(501, true), ExecutableURL(501), Lookup(501, true),
                      BundleIdentifier(501)}},
        ResolvedCase{"NoExecutable", R"(,"bundleIdentifier":"com.example.daemon")",
                     R"("AXSelectedText":"x","AXRole":"AXTextArea")", "x", true, std::nullopt,
                     "com.example.daemon",
                     {Lookup(501, true), ExecutableURL(501), Lookup(501, true),
                      BundleIdentifier(501)}},
        ResolvedCase{"QuitBeforeTheNameLookup", std::string(kEditor) + R"(,"running":false)",
                     R"("AXSelectedText":"x","AXRole":"AXTextArea")", "x", true, std::nullopt,
                     std::nullopt, {Lookup(501, false), Lookup(501, false)}}),
    [](const ::testing::TestParamInfo<ResolvedCase>& info) { return info.param.name; });

// The text and the editability each describe the element their own discovery
// found: here the focus moves from a field to a label in between.
TEST_F(Assembly, TextAndEditabilityEachFindTheirOwnElement) {
  Load(AppScene(R"("AXFocusedUIElement":{"$sequence":[
      {"id":"field","AXSelectedText":"from the field","AXRole":"AXTextField"},
      {"id":"field","AXSelectedText":"from the field","AXRole":"AXTextField"},
      {"id":"label","AXSelectedText":"from the label","AXRole":"AXStaticText"}]})"));

  const impl::Selection selection = impl::GetSelection();

  EXPECT_EQ(selection.text, "from the field");
  EXPECT_FALSE(selection.editable);
  EXPECT_THAT(CallsOf("AXUIElementCopyAttributeValue"),
              ElementsAre(Read("app:501", "AXFocusedUIElement", 0),
                          Read("field", "AXChildren", -25205),
                          Read("app:501", "AXFocusedUIElement", 0),
                          Read("field", "AXSelectedText", 0),
                          Read("app:501", "AXFocusedUIElement", 0),
                          Read("label", "AXChildren", -25205),
                          Read("app:501", "AXFocusedUIElement", 0), Read("label", "AXRole", 0)));
}

// A browser of the set, read through its text-marker route: four passes,
// eight writes.
TEST_F(Assembly, ABrowserIsSwitchedOnInEveryPass) {
  Load(R"({"trusted":true,"frontmost":502,"applications":[{"pid":502,
    "executable":"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "bundleIdentifier":"com.google.Chrome",
    "attributes":{"AXFocusedUIElement":{"id":"page","AXRole":"AXWebArea",
      "AXSelectedTextMarkerRange":{"$range":"r"},"AXStringForTextMarkerRange":"World"}}}]})");

  const impl::Selection selection = impl::GetSelection();

  EXPECT_EQ(selection.text, "World");
  EXPECT_FALSE(selection.editable);
  ASSERT_TRUE(selection.application);
  EXPECT_THAT(selection.application->name, Optional(std::string("Google Chrome")));
  EXPECT_THAT(CallsOf("AXUIElementCreateApplication"), SizeIs(4));
  EXPECT_THAT(CallsOf("AXUIElementSetAttributeValue"), SizeIs(8));
}

TEST_F(Assembly, HasTextSelectedAnswersZeroWithoutAsking) {
  EXPECT_EQ(impl::HasTextSelected(), "0");
  Load(DocScene(R"("AXRole":"AXTextArea","AXSelectedText":"Hello")"));
  EXPECT_EQ(impl::HasTextSelected(), "0");
  EXPECT_THAT(Calls(), IsEmpty());
}

}  // namespace
