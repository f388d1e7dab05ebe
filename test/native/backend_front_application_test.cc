// The front-application queries: which process is in front, what its
// executable is called, its bundle identifier, and the one conversion of
// platform strings to UTF-8 bytes.
#include <optional>
#include <string>
#include <vector>

#include "mac/backend.h"
#include "call_records.h"
#include "desktop_fixture.h"

namespace {

namespace impl = selection::impl;
namespace platform = selection::platform;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using records::BundleIdentifier;
using records::ExecutableURL;
using records::Frontmost;
using records::kNoFrontmost;
using records::Lookup;


class FrontApplication : public DesktopTest {
 protected:
  // For tests that load several scenes: what one scene's calls leave behind.
  static void ExpectNothingHeld() {
    EXPECT_EQ(selection::simulated::LiveValues(), 0);
    EXPECT_THAT(selection::simulated::Faults(), IsEmpty());
  }
};

TEST_F(FrontApplication, WithoutAFrontmostApplicationProcessZeroIsLookedUp) {
  Load(R"({"applications":[
    {"pid":501,"executable":"/Applications/Editor.app/Contents/MacOS/Editor"}]})");

  EXPECT_EQ(impl::GetFrontProcessID(), 0);
  EXPECT_THAT(Calls(), ElementsAre(kNoFrontmost));

  ClearCalls();
  EXPECT_EQ(impl::GetFrontApplicationName(), "");
  EXPECT_THAT(Calls(), ElementsAre(kNoFrontmost, Lookup(0, false)));

  ClearCalls();
  EXPECT_EQ(impl::GetFrontApplicationPosition(), "0,0");
  EXPECT_THAT(Calls(), ElementsAre(kNoFrontmost, Lookup(0, false)));

  ClearCalls();
  EXPECT_EQ(impl::GetFrontApplicationCursorType(), "arrow");
  impl::Initialize();
  impl::Initialize();
  EXPECT_THAT(Calls(), IsEmpty());
}

// The lookup of 0 is a real one: a process that the platform lists under 0
// answers it.
TEST_F(FrontApplication, ProcessZeroAnswersWhenNothingIsInFront) {
  Load(R"({"applications":[{"pid":0,"executable":"/sbin/launchd"}]})");

  EXPECT_EQ(impl::GetFrontApplicationName(), "launchd");
  EXPECT_THAT(Calls(), ElementsAre(kNoFrontmost, Lookup(0, true), ExecutableURL(0)));
  EXPECT_EQ(impl::GetFrontApplicationPosition(), "1,1");
}

// An application reported in front that the workspace no longer finds: listed
// but quit, or not listed at all.
TEST_F(FrontApplication, AFrontmostApplicationThatHasQuitHasNoNameNorIdentifier) {
  struct Case {
    const char* what;
    const char* scene;
    int pid;
  };
  const Case cases[] = {
      {"listed, not running",
       R"({"frontmost":501,"applications":[{"pid":501,"running":false,
           "executable":"/Applications/Editor.app/Contents/MacOS/Editor",
           "bundleIdentifier":"com.example.editor"}]})",
       501},
      {"not listed",
       R"({"frontmost":777,"applications":[{"pid":501,
           "executable":"/Applications/Editor.app/Contents/MacOS/Editor"}]})",
       777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.scene);

    EXPECT_EQ(impl::GetFrontProcessID(), c.pid);
    EXPECT_EQ(impl::GetFrontApplicationName(), "");
    EXPECT_EQ(impl::GetFrontApplicationPosition(), "0,0");
    EXPECT_THAT(Calls(), ElementsAre(Frontmost(c.pid), Frontmost(c.pid), Lookup(c.pid, false),
                                     Frontmost(c.pid), Lookup(c.pid, false)));

    ClearCalls();
    EXPECT_EQ(impl::GetProcessName(c.pid), std::nullopt);
    EXPECT_EQ(impl::GetBundleIdentifier(c.pid), std::nullopt);
    EXPECT_THAT(Calls(), ElementsAre(Lookup(c.pid, false), Lookup(c.pid, false)));
    ExpectNothingHeld();
  }
}

// The name is the executable's file name, whole, not the display name and
// not the path.
TEST_F(FrontApplication, TheNameIsTheExecutablesFileName) {
  struct Case {
    const char* what;
    const char* executable;  // as a JSON string literal
    std::string name;
  };
  const Case cases[] = {
      {"display name differs", R"("/Applications/Visual Studio Code.app/Contents/MacOS/Electron")",
       "Electron"},
      {"plain executable", R"("/usr/local/bin/editor")", "editor"},
      {"blank inside", R"("/Applications/Google Chrome.app/Contents/MacOS/Google Chrome")",
       "Google Chrome"},
      {"non-ASCII", R"("/Applications/Caf\u00e9.app/Contents/MacOS/Caf\u00e9")", "Caf\xC3\xA9"},
      {"NUL inside", R"("/opt/tools/ab\u0000cd")", std::string("ab\0cd", 5)},
      {"no directory", R"("Editor")", "Editor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(std::string(R"({"frontmost":501,"applications":[{"pid":501,"executable":)") +
         c.executable + R"(,"bundleIdentifier":"com.example.editor"}]})");

    EXPECT_THAT(impl::GetProcessName(501), Optional(c.name));
    EXPECT_THAT(Calls(), ElementsAre(Lookup(501, true), ExecutableURL(501)));
    EXPECT_EQ(impl::GetFrontApplicationName(), c.name);
    ExpectNothingHeld();
  }
}

TEST_F(FrontApplication, WithoutAnExecutableTheNameIsAbsentWhileTheApplicationRuns) {
  Load(R"({"frontmost":501,"applications":[
    {"pid":501,"executable":null,"bundleIdentifier":"com.example.daemon"}]})");

  EXPECT_EQ(impl::GetProcessName(501), std::nullopt);
  EXPECT_THAT(Calls(), ElementsAre(Lookup(501, true), ExecutableURL(501)));
  EXPECT_EQ(impl::GetFrontApplicationName(), "");
  EXPECT_EQ(impl::GetFrontApplicationPosition(), "1,1");
  EXPECT_THAT(impl::GetBundleIdentifier(501), Optional(std::string("com.example.daemon")));
}

TEST_F(FrontApplication, WithoutABundleIdentifierItIsAbsentWhileTheNameIsPresent) {
  Load(R"({"frontmost":501,"applications":[
    {"pid":501,"executable":"/usr/local/bin/tool","bundleIdentifier":null}]})");

  EXPECT_EQ(impl::GetBundleIdentifier(501), std::nullopt);
  EXPECT_THAT(Calls(), ElementsAre(Lookup(501, true), BundleIdentifier(501)));
  EXPECT_THAT(impl::GetProcessName(501), Optional(std::string("tool")));
}

// ToString over platform strings of the desktop; the same bytes come out of
// GetBundleIdentifier, present even where they are empty. Only a non-empty
// string without a UTF-8 form is read by its UTF-16 units, each lone
// surrogate becoming U+FFFD.
TEST_F(FrontApplication, ToStringGivesTheUTF8BytesByTheirCount) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string bytes;
    bool readAsUTF16;
  };
  const Case cases[] = {
      {"ASCII", u"com.example.editor", "com.example.editor", false},
      {"empty", u"", "", false},
      {"e acute", u"\u00e9", "\xC3\xA9", false},
      {"NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3), false},
      {"outside the BMP", u"\U0001F600", "\xF0\x9F\x98\x80", false},
      {"lone high surrogate inside", u"x\xD800y", "x\xEF\xBF\xBDy", true},
      {"lone low surrogate alone", u"\xDC00", "\xEF\xBF\xBD", true},
      {"a pair the wrong way round", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"a whole pair, then half of one", u"\U0001F600\xD83D", "\xF0\x9F\x98\x80\xEF\xBF\xBD", true},
      {"a NUL and a lone surrogate", std::u16string(u"\0\xD800", 2), std::string("\0\xEF\xBF\xBD", 4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(scenes::SetString(scenes::Parse(R"({"applications":[{"pid":501,"bundleIdentifier":""}]})"),
                           "/applications/0/bundleIdentifier", c.text));

    platform::Value application = platform::CopyRunningApplication(501);
    ASSERT_NE(application, nullptr);
    platform::Value string = platform::CopyBundleIdentifier(application);
    ASSERT_NE(string, nullptr);
    ClearCalls();
    const std::string converted = impl::ToString(string);
    EXPECT_EQ(converted, c.bytes);
    EXPECT_EQ(converted.size(), c.bytes.size());
    if (c.readAsUTF16) {
      EXPECT_THAT(Calls(), ElementsAre(records::Units(c.text.size())));
    } else {
      EXPECT_THAT(Calls(), IsEmpty());
    }
    platform::Release(string);
    platform::Release(application);

    EXPECT_THAT(impl::GetBundleIdentifier(501), Optional(c.bytes));
    ExpectNothingHeld();
  }
}

TEST_F(FrontApplication, ToStringOfNullIsEmptyAndAsksNothing) {
  EXPECT_EQ(impl::ToString(nullptr), "");
  EXPECT_THAT(Calls(), IsEmpty());
}

}  // namespace
