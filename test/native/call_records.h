// The call records the simulated desktop writes, built for comparison in
// tests: one function per kind of record.
#ifndef SELECTION_TEST_CALL_RECORDS_H_
#define SELECTION_TEST_CALL_RECORDS_H_

#include <cstddef>
#include <string>

namespace records {

inline std::string Bool(bool value) { return value ? "true" : "false"; }

const char kNoFrontmost[] = R"({"op":"frontmostApplication","pid":null})";

inline std::string Frontmost(int pid) {
  return R"({"op":"frontmostApplication","pid":)" + std::to_string(pid) + "}";
}
inline std::string Lookup(int pid, bool found) {
  return R"({"op":"runningApplicationWithProcessIdentifier","pid":)" + std::to_string(pid) +
         R"(,"found":)" + Bool(found) + "}";
}
inline std::string ExecutableURL(int pid) {
  return R"({"op":"executableURL","pid":)" + std::to_string(pid) + "}";
}
inline std::string BundleIdentifier(int pid) {
  return R"({"op":"bundleIdentifier","pid":)" + std::to_string(pid) + "}";
}
inline std::string Trust(bool prompt, bool trusted) {
  return R"({"op":"AXIsProcessTrustedWithOptions","prompt":)" + Bool(prompt) +
         R"(,"trusted":)" + Bool(trusted) + "}";
}
inline std::string Create(int pid, bool made = true) {
  return R"({"op":"AXUIElementCreateApplication","pid":)" + std::to_string(pid) +
         R"(,"element":)" + (made ? "\"app:" + std::to_string(pid) + "\"" : "null") + "}";
}
inline std::string Write(const std::string& attribute, int result,
                         const std::string& element = "app:501") {
  return R"({"op":"AXUIElementSetAttributeValue","element":")" + element + R"(","attribute":")" +
         attribute + R"(","value":true,"result":)" + std::to_string(result) + "}";
}
inline std::string Units(size_t length) {
  return R"({"op":"CFStringGetCharacters","length":)" + std::to_string(length) + "}";
}
inline std::string Read(const std::string& element, const std::string& attribute, int result) {
  return R"({"op":"AXUIElementCopyAttributeValue","element":")" + element +
         R"(","attribute":")" + attribute + R"(","result":)" + std::to_string(result) + "}";
}

}  // namespace records

#endif  // SELECTION_TEST_CALL_RECORDS_H_
