// The backend's read with its failure as a message (read_call.cc).
#ifndef TEST_MAC_READ_CALL_H_
#define TEST_MAC_READ_CALL_H_

#include <optional>
#include <string>

#include "mac/backend.h"

namespace read_call {

struct Outcome {
  std::optional<selection::impl::Reading> reading;
  std::string error;  // empty when it read
};

Outcome Read(const selection::impl::ReadOptions& options);

}  // namespace read_call

#endif  // TEST_MAC_READ_CALL_H_
