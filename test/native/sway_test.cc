// sway's tree as the Linux backend reads it: the focused node's pid, from
// JSON that may be sway's or anyone's that took its socket's place.
#include "linux/sway.h"

#include <gtest/gtest.h>

#include <string>

namespace selection {
namespace linux_backend {

// The backend thread's context: no watching here.
GMainContext* BackendContext() { return nullptr; }

namespace {

struct Case {
  const char* what;
  std::string json;
  std::optional<int32_t> pid;
};

TEST(SwayTree, FocusedPidOfTree) {
  const Case cases[] = {
      {"a window focused deep in the tree",
       R"({"id":1,"focused":false,"nodes":[{"id":2,"nodes":[{"id":3,"focused":false,"pid":11},)"
       R"({"id":4,"pid":42,"name":"a \"quoted\" {name}","focused":true,"nodes":[]}]}],"floating_nodes":[]})",
       42},
      {"the members in any order, spaced", "{ \"pid\" : 7 ,\n \"focused\" : true }", 7},
      {"a floating window", R"({"focused":false,"nodes":[],"floating_nodes":[{"focused":true,"pid":9}]})", 9},
      {"a workspace focused: no pid", R"({"focused":false,"nodes":[{"type":"workspace","focused":true}]})", 0},
      {"nothing focused", R"({"focused":false,"nodes":[{"focused":false,"pid":5}]})", 0},
      {"a pid out of range", R"({"focused":true,"pid":99999999999})", 0},
      {"a negative pid", R"({"focused":true,"pid":-3})", 0},
      {"not closed", R"({"focused":true,"pid":5)", std::nullopt},
      {"trailing bytes", R"({"focused":true,"pid":5} x)", std::nullopt},
      {"a string not closed", R"({"focused":true,"name":"abc})", std::nullopt},
      {"empty", "", std::nullopt},
      {"nested past any tree's depth", std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sway::FocusedPidOfTree(c.json), c.pid) << c.what;
  }
}

}  // namespace
}  // namespace linux_backend
}  // namespace selection
