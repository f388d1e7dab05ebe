// The backend's exceptions: its one type, and the messages of a read or a
// write that fails.
#include "backend.h"

namespace selection {

RuntimeException::RuntimeException(const std::string& message) : message_(message) {}
RuntimeException::~RuntimeException() = default;
const char* RuntimeException::what() const noexcept { return message_.c_str(); }

NoValidSelectionException::NoValidSelectionException(int32_t pid)
    : RuntimeException("no valid selection, pid:" + std::to_string(pid)), pid_(pid) {}
NoValidSelectionException::~NoValidSelectionException() = default;

NoValidSelectionException NoValidSelection(int32_t pid) { return NoValidSelectionException(pid); }

RuntimeException ReadTimedOut(int32_t pid, int32_t timeout_ms) {
  return RuntimeException("read timed out after " + std::to_string(timeout_ms) + " ms, pid:" + std::to_string(pid));
}

RuntimeException LeftAlone(int32_t pid, int64_t left_ms) {
  return RuntimeException("application left alone for " + std::to_string(left_ms < 0 ? 0 : left_ms) +
                          " ms after it did not answer, pid:" + std::to_string(pid));
}

}  // namespace selection

namespace selection {
namespace impl {

const char* const kNothingFocused = "nothing focused";
const char* const kNotEditable = "not editable";
const char* const kPasswordField = "password field";
const char* const kFrontChanged = "front application changed";
const char* const kWriteTimedOut = "write timed out";
const char* const kNotPasted = "not pasted";
const char* const kPrimaryOnly = "primary selection only";

RuntimeException WriteFailure(const char* reason, int32_t pid, const std::string& advice) {
  return RuntimeException(std::string(reason) + ", pid:" + std::to_string(pid) + ": " + advice);
}

}  // namespace impl
}  // namespace selection
