// The permission checks: accessibility trust, the Input Monitoring status, the
// request for it, and the settings pane opened once it has been denied.
#include <optional>
#include <string>
#include <vector>

#include "mac/backend.h"
#include "call_records.h"
#include "desktop_fixture.h"

namespace {

namespace impl = selection::impl;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using records::Trust;

const char kListenEventPane[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

std::string Check(int result) {
  return R"({"op":"IOHIDCheckAccess","type":1,"result":)" + std::to_string(result) + "}";
}
std::string Request(bool result, bool injected = false) {
  return std::string(R"({"op":"IOHIDRequestAccess","type":1,"result":)") +
         (result ? "true" : "false") + (injected ? R"(,"injected":true})" : "}");
}
std::string Open(const std::string& url) { return R"({"op":"openURL","url":")" + url + "\"}"; }

std::string Status(int inputMonitoring) {
  return R"({"inputMonitoring":)" + std::to_string(inputMonitoring) + "}";
}

class Permissions : public DesktopTest {
 protected:
  static void ExpectNothingHeld() {
    EXPECT_EQ(selection::simulated::LiveValues(), 0);
    EXPECT_THAT(selection::simulated::Faults(), IsEmpty());
  }
};

TEST_F(Permissions, TrustCheckPassesThePromptFlagAndAnswersTheTrust) {
  for (bool trusted : {false, true}) {
    for (bool prompt : {false, true}) {
      SCOPED_TRACE(testing::Message() << "trusted " << trusted << ", prompt " << prompt);
      Load(std::string(R"({"trusted":)") + (trusted ? "true" : "false") + "}");
      EXPECT_EQ(impl::CheckAccessibilityPermissions(prompt), trusted);
      EXPECT_THAT(Calls(), ElementsAre(Trust(prompt, trusted)));
    }
  }
}

TEST_F(Permissions, InputMonitoringAccessMapsToItsStatus) {
  struct Case {
    int access;
    const char* status;
  };
  const Case cases[] = {
      {0, "authorized"}, {1, "denied"}, {2, "not determined"},
      {7, "not determined"}, {-1, "not determined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    Load(Status(c.access));
    EXPECT_EQ(impl::CheckInputMonitoringPermissions(), c.status);
    EXPECT_THAT(Calls(), ElementsAre(Check(c.access)));
  }
}

// Before 10.15 there are no HID access calls at all: both operations answer
// "authorized" without one (a HID call there would be a fault), whatever the
// access would say.
TEST_F(Permissions, SystemsBefore1015AreAuthorizedWithoutAnyCall) {
  struct Case {
    const char* system;
    bool hasAccessCalls;
  };
  const Case cases[] = {
      {"10.9", false}, {"10.14", false}, {"10.14.6", false},
      {"10.15", true}, {"10.15.0", true}, {"11.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    Load(std::string(R"({"inputMonitoring":1,"system":")") + c.system + "\"}");
    const std::string checked = impl::CheckInputMonitoringPermissions();
    const std::string asked = impl::AskForInputMonitoringAccess();
    if (c.hasAccessCalls) {
      EXPECT_EQ(checked, "denied");
      EXPECT_EQ(asked, "denied");
      EXPECT_THAT(Calls(), ElementsAre(Check(1), Check(1), Open(kListenEventPane)));
    } else {
      EXPECT_EQ(checked, "authorized");
      EXPECT_EQ(asked, "authorized");
      EXPECT_THAT(Calls(), IsEmpty());
    }
    ExpectNothingHeld();
  }
}

// Not determined: one request, answered "authorized" when the request reports
// access granted and "denied" otherwise; the next check tells the status the
// request left.
TEST_F(Permissions, AskingWhileNotDeterminedRequestsOnceAndAnswersWhatTheRequestSays) {
  struct Case {
    int access;
    std::optional<int> onRequest;
    bool requestAnswer;
    const char* answer;
    const char* statusAfter;
  };
  const Case cases[] = {
      {2, 0, true, "authorized", "authorized"},
      {2, 1, false, "denied", "denied"},
      {2, std::nullopt, false, "denied", "not determined"},
      {7, 0, true, "authorized", "authorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "access " << c.access << ", after request "
                                    << (c.onRequest ? std::to_string(*c.onRequest) : "unchanged"));
    std::string scene = R"({"inputMonitoring":)" + std::to_string(c.access);
    if (c.onRequest) scene += R"(,"onInputMonitoringRequest":)" + std::to_string(*c.onRequest);
    Load(scene + "}");

    EXPECT_EQ(impl::AskForInputMonitoringAccess(), c.answer);
    EXPECT_THAT(Calls(), ElementsAre(Check(c.access), Request(c.requestAnswer)));

    ClearCalls();
    EXPECT_EQ(impl::CheckInputMonitoringPermissions(), c.statusAfter);
    EXPECT_THAT(Calls(), ElementsAre(Check(c.onRequest.value_or(c.access))));
    ExpectNothingHeld();
  }
}

// The request's own answer decides, whatever the next check would report.
TEST_F(Permissions, AskingAnswersWhatTheRequestReturnsNotWhatItLeaves) {
  struct Case {
    const char* scene;
    bool requestAnswer;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"inputMonitoring":2})", true, "authorized"},
      {R"({"inputMonitoring":2,"onInputMonitoringRequest":0})", false, "denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    Load(c.scene);
    scenes::Inject(1, c.requestAnswer ? "true" : "false");
    EXPECT_EQ(impl::AskForInputMonitoringAccess(), c.answer);
    EXPECT_THAT(Calls(), ElementsAre(Check(2), Request(c.requestAnswer, true)));
    ExpectNothingHeld();
  }
}

// Nothing is remembered: a request that went unanswered is made again, and
// once denied every call opens the pane again.
TEST_F(Permissions, EveryAskChecksAfresh) {
  Load(R"({"inputMonitoring":2})");
  EXPECT_EQ(impl::AskForInputMonitoringAccess(), "denied");
  EXPECT_EQ(impl::AskForInputMonitoringAccess(), "denied");
  EXPECT_THAT(Calls(), ElementsAre(Check(2), Request(false), Check(2), Request(false)));

  Load(R"({"inputMonitoring":2,"onInputMonitoringRequest":1})");
  EXPECT_EQ(impl::AskForInputMonitoringAccess(), "denied");
  EXPECT_EQ(impl::AskForInputMonitoringAccess(), "denied");
  EXPECT_EQ(impl::AskForInputMonitoringAccess(), "denied");
  EXPECT_THAT(Calls(), ElementsAre(Check(2), Request(false), Check(1), Open(kListenEventPane),
                                   Check(1), Open(kListenEventPane)));
}

TEST_F(Permissions, AskingWhileDeniedOpensTheInputMonitoringPaneOnly) {
  Load(Status(1));
  EXPECT_EQ(impl::AskForInputMonitoringAccess(), "denied");
  EXPECT_THAT(Calls(), ElementsAre(Check(1), Open(kListenEventPane)));
}

TEST_F(Permissions, AskingWhileAuthorizedDoesNothingMore) {
  Load(Status(0));
  EXPECT_EQ(impl::AskForInputMonitoringAccess(), "authorized");
  EXPECT_THAT(Calls(), ElementsAre(Check(0)));
}

TEST_F(Permissions, ThePaneLinkIsSchemePaneAndAnchorUpToItsFirstNul) {
  struct Case {
    std::string anchor;
    const char* url;
  };
  const Case cases[] = {
      {"", "x-apple.systempreferences:com.apple.preference.security?"},
      {"Privacy_ListenEvent", kListenEventPane},
      {"Privacy_Accessibility",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
      {std::string("Privacy_ListenEvent\0Privacy_Camera", 34), kListenEventPane},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ClearCalls();
    impl::OpenPrefPane(c.anchor);
    EXPECT_THAT(Calls(), ElementsAre(Open(c.url)));
  }
}

}  // namespace
