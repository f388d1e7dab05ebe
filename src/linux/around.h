// What a read asks around the selection through AT-SPI, where asked: the
// text before and after it, the caret, the front window's name and frame.
#ifndef SELECTION_LINUX_AROUND_H_
#define SELECTION_LINUX_AROUND_H_

#include "backend.h"
#include "linux/atspi.h"
#include "linux/text.h"

namespace selection {
namespace linux_backend {

// Fills the reading's context and caret from `element` (whose selection
// `selected` was read; nothing of a password field), and its window from
// `window`, as `options` ask. Screen coordinates only where `onX`.
void ReadAround(const Node& element, const SelectedText& selected, const Node& window,
                const impl::ReadOptions& options, bool onX, impl::Reading* reading);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_AROUND_H_
