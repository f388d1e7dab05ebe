// A test fixture over the simulated desktop: each test loads its scene, and
// every test ends by checking that no platform value is left unreleased and
// that no misuse of the platform was seen.
#ifndef SELECTION_TEST_DESKTOP_FIXTURE_H_
#define SELECTION_TEST_DESKTOP_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulated/desktop.h"

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { selection::simulated::Reset(); }

  void TearDown() override {
    EXPECT_EQ(selection::simulated::LiveValues(), 0);
    EXPECT_THAT(selection::simulated::Faults(), ::testing::IsEmpty());
  }

  static void Load(const std::string& sceneJson) { selection::simulated::Load(sceneJson); }
  static std::vector<std::string> Calls() { return selection::simulated::Calls(); }
  static void ClearCalls() { selection::simulated::ClearCalls(); }

  // The records whose op is `op`, in order.
  static std::vector<std::string> CallsOf(const std::string& op) {
    std::vector<std::string> matching;
    const std::string prefix = "{\"op\":\"" + op + "\"";
    for (const std::string& call : Calls()) {
      if (call.compare(0, prefix.size(), prefix) == 0) matching.push_back(call);
    }
    return matching;
  }
};

#endif  // SELECTION_TEST_DESKTOP_FIXTURE_H_
