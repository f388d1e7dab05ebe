// The backend's one exception type, and the messages of its failures.
#include "backend.h"

namespace selection {

RuntimeException::RuntimeException(const std::string& message) : message_(message) {}
RuntimeException::~RuntimeException() = default;
const char* RuntimeException::what() const noexcept { return message_.c_str(); }

RuntimeException NoValidSelection(int32_t pid) {
  return RuntimeException("no valid selection, pid:" + std::to_string(pid));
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
