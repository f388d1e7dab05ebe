// Reading an element's selections, each request within the call's bounds.
#include "linux/text.h"

#include "linux/holders.h"
#include "linux/requests.h"

namespace selection {
namespace linux_backend {

std::optional<SelectedText> ReadSelectedText(AtspiAccessible* element) {
  SelectedText selected;
  AtspiRole role = ATSPI_ROLE_INVALID;
  if (!Request(element, [&](GError** error) { role = atspi_accessible_get_role(element, error); })) {
    return std::nullopt;
  }
  Object<AtspiStateSet> states = StatesOf(element);
  if (!states) return std::nullopt;
  selected.editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
  selected.focused = atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED);
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return selected;

  // Whether it offers the interface may take a request (GetInterfaces).
  Object<AtspiText> text;
  if (!Request(element, [&](GError** error) {
        text.reset(atspi_accessible_get_text_iface(element));
        FailIfNull(text.get(), error);
      })) {
    return std::nullopt;
  }
  gint count = 0;
  if (!Request(element, [&](GError** error) { count = atspi_text_get_n_selections(text.get(), error); })) {
    return std::nullopt;
  }
  // Each selection costs requests of the call's budget, so that no count an
  // application claims makes the call long.
  for (gint i = 0; i < count; ++i) {
    Range range;
    if (!Request(element, [&](GError** error) { range.reset(atspi_text_get_selection(text.get(), i, error)); }) ||
        !range) {
      return std::nullopt;
    }
    if (i > 0) selected.text += '\n';
    if (range->start_offset >= range->end_offset) continue;
    Chars piece;
    if (!Request(element, [&](GError** error) {
          piece.reset(atspi_text_get_text(text.get(), range->start_offset, range->end_offset, error));
        })) {
      return std::nullopt;
    }
    if (piece) selected.text += piece.get();
  }
  return selected;
}

}  // namespace linux_backend
}  // namespace selection
