// A test fixture over the simulated desktop: each test loads its scene, and
// every test ends by checking that no platform value is left unreleased and
// that no misuse of the platform was seen.
#ifndef SELECTION_TEST_DESKTOP_FIXTURE_H_
#define SELECTION_TEST_DESKTOP_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene_json.h"
#include "simulated/desktop.h"

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { selection::simulated::Reset(); }

  void TearDown() override {
    EXPECT_EQ(selection::simulated::LiveValues(), 0);
    EXPECT_THAT(selection::simulated::Faults(), ::testing::IsEmpty());
  }

  static void Load(const std::string& sceneJson) { scenes::Load(sceneJson); }
  static void Load(const scenes::SceneValue& scene) { selection::simulated::Load(scene); }
  static std::vector<std::string> Calls() { return scenes::Calls(); }
  static void ClearCalls() { selection::simulated::ClearCalls(); }

  // The records whose op is `op`, in order.
  static std::vector<std::string> CallsOf(const std::string& op) {
    std::vector<std::string> matching;
    for (const auto& record : selection::simulated::Calls()) {
      if (record.op == op) matching.push_back(scenes::Render(record));
    }
    return matching;
  }
};

#endif  // SELECTION_TEST_DESKTOP_FIXTURE_H_
