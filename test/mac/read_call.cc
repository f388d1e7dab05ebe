// The backend's read for the Objective-C++ tests, whose frames cannot catch a
// C++ exception under GNUstep's runtime: the failure comes back as its message.
#include "read_call.h"

namespace read_call {

Outcome Read(const selection::impl::ReadOptions& options) {
  Outcome outcome;
  try {
    outcome.reading = selection::impl::Read(options);
  } catch (const selection::RuntimeException& error) {
    outcome.error = error.what();
  }
  return outcome;
}

}  // namespace read_call
