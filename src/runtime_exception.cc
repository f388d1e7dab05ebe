// The backend's one exception type.
#include "backend.h"

namespace selection {

RuntimeException::RuntimeException(const std::string& message) : message_(message) {}
RuntimeException::~RuntimeException() = default;
const char* RuntimeException::what() const noexcept { return message_.c_str(); }

RuntimeException NoValidSelection(int32_t pid) {
  return RuntimeException("no valid selection, pid:" + std::to_string(pid));
}

}  // namespace selection
