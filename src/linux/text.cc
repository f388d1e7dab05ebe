// Reading an element's selections, each request within the call's bounds,
// sent together wherever one does not wait for another's answer.
#include "linux/text.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "linux/holders.h"
#include "linux/requests.h"

namespace selection {
namespace linux_backend {

namespace {

// Whether `state` is among the states of a GetState answer (bit flags in 32-bit words).
bool Has(const dbus_uint32_t* words, int count, AtspiStateType state) {
  const int word = static_cast<int>(state) / 32;
  return word < count && (words[word] & (1u << (static_cast<int>(state) % 32))) != 0;
}

// The element read last (its application and path) and the range of its
// one selection then: selections mostly stay as they are, so its text is
// asked for beside the ranges, and used when the range is still the same.
struct LastRead {
  std::string application;
  std::string path;
  dbus_int32_t start = 0;
  dbus_int32_t end = 0;
};

LastRead& Last() {
  static auto* last = new LastRead();
  return *last;
}

}  // namespace

std::optional<SelectedText> ReadSelectedText(AtspiAccessible* element) {
  // What it is, and its first selection: one round trip. An element
  // without a Text interface answers the latter two with an error.
  Batch first(element);
  const size_t role = first.Add("Accessible", "GetRole");
  const size_t state = first.Add("Accessible", "GetState");
  const size_t count = first.Add("Text", "GetNSelections");
  const dbus_int32_t zero = 0;
  const size_t range = first.Add("Text", "GetSelection", DBUS_TYPE_INT32, &zero, DBUS_TYPE_INVALID);
  LastRead& last = Last();
  const bool same = last.application == ApplicationOf(element) && element->parent.path != nullptr &&
                    last.path == element->parent.path;
  const LastRead guess = same ? last : LastRead();
  const size_t guessed = guess.start < guess.end
                             ? first.Add("Text", "GetText", DBUS_TYPE_INT32, &guess.start, DBUS_TYPE_INT32,
                                         &guess.end, DBUS_TYPE_INVALID)
                             : SIZE_MAX;
  if (!first.Send()) return std::nullopt;
  dbus_uint32_t roleValue = 0;
  dbus_uint32_t* words = nullptr;
  int wordCount = 0;
  if (!first.Get(role, DBUS_TYPE_UINT32, &roleValue, DBUS_TYPE_INVALID) ||
      !first.Get(state, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32, &words, &wordCount, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  SelectedText selected;
  selected.editable = Has(words, wordCount, ATSPI_STATE_EDITABLE);
  if (roleValue == ATSPI_ROLE_PASSWORD_TEXT) return selected;  // its text is never asked for

  dbus_int32_t selections = 0;
  if (!first.Get(count, DBUS_TYPE_INT32, &selections, DBUS_TYPE_INVALID)) return std::nullopt;
  if (selections <= 0) return selected;
  // The other selections' ranges, then the text of each: each counts in the
  // call's budget, so that no count an application claims makes the call long.
  std::vector<std::pair<dbus_int32_t, dbus_int32_t>> ranges(1);
  if (!first.Get(range, DBUS_TYPE_INT32, &ranges[0].first, DBUS_TYPE_INT32, &ranges[0].second,
                 DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  // The other ranges and every text must fit in what the call may still ask.
  if (selections > CurrentBudget().RequestsLeft() / 2) return std::nullopt;
  if (selections > 1) {
    Batch more(element);
    std::vector<size_t> asked;
    for (dbus_int32_t i = 1; i < selections; ++i) {
      asked.push_back(more.Add("Text", "GetSelection", DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID));
    }
    if (!more.Send()) return std::nullopt;
    for (size_t index : asked) {
      std::pair<dbus_int32_t, dbus_int32_t> next;
      if (!more.Get(index, DBUS_TYPE_INT32, &next.first, DBUS_TYPE_INT32, &next.second, DBUS_TYPE_INVALID)) {
        return std::nullopt;
      }
      ranges.push_back(next);
    }
  }
  last.application = ApplicationOf(element);
  last.path = element->parent.path != nullptr ? element->parent.path : "";
  last.start = ranges[0].first;
  last.end = ranges[0].second;
  const char* piece = nullptr;
  if (guessed != SIZE_MAX && selections == 1 && ranges[0].first == guess.start &&
      ranges[0].second == guess.end && first.Get(guessed, DBUS_TYPE_STRING, &piece, DBUS_TYPE_INVALID)) {
    selected.text = piece;
    return selected;
  }
  Batch texts(element);
  std::vector<size_t> pieces(ranges.size(), SIZE_MAX);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first >= ranges[i].second) continue;
    pieces[i] = texts.Add("Text", "GetText", DBUS_TYPE_INT32, &ranges[i].first, DBUS_TYPE_INT32,
                          &ranges[i].second, DBUS_TYPE_INVALID);
  }
  const bool anyText = std::any_of(pieces.begin(), pieces.end(), [](size_t piece) { return piece != SIZE_MAX; });
  if (anyText && !texts.Send()) return std::nullopt;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) selected.text += '\n';
    if (pieces[i] == SIZE_MAX) continue;
    if (!texts.Get(pieces[i], DBUS_TYPE_STRING, &piece, DBUS_TYPE_INVALID)) return std::nullopt;
    selected.text += piece;
  }
  return selected;
}

}  // namespace linux_backend
}  // namespace selection
