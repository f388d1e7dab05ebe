// The macOS backend's own functions beside the backend's interface
// (backend.h), over the platform layer (platform.h): the steps of a read
// that its richer read and its tests call one by one.
#ifndef SELECTION_MAC_BACKEND_H_
#define SELECTION_MAC_BACKEND_H_

#include <cstdint>
#include <string>

#include "../backend.h"  // the backend's interface, beside this file's namesake
#include "../platform.h"
#include "../scoped_value.h"

namespace selection {
namespace impl {

// A platform string as UTF-8, each unpaired surrogate in it as U+FFFD.
std::string ToString(platform::Value string);

// Focused element discovery.
void TouchDescendantElements(platform::Value element, int32_t depth);
ScopedValue _GetFocusedElement(int32_t pid);
ScopedValue GetFocusedElement(int32_t pid);

// Selected text and editability.
std::string GetSelectionText(int32_t pid);
bool GetSelectionTextEditable(int32_t pid);

// The applications that expose their accessibility tree only when asked to,
// by bundle identifier (compared up to its first NUL).
bool ExposesAccessibilityWhenAsked(const std::string& identifier);

}  // namespace impl
}  // namespace selection

#endif  // SELECTION_MAC_BACKEND_H_
