// A leaked Create result, on purpose: clang's analyzer must report it over the
// stand-in headers as it does over Apple's (CMakeLists.txt runs it).
#include <ApplicationServices/ApplicationServices.h>

bool ApplicationElementExists(pid_t pid) {
  AXUIElementRef element = AXUIElementCreateApplication(pid);
  return element != nullptr;
}
