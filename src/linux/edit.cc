// Writing into an element through AT-SPI's EditableText (edit.h).
#include "linux/edit.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "linux/holders.h"
#include "linux/requests.h"

namespace selection {
namespace linux_backend {

namespace {

constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kApplication = "org.a11y.atspi.Application";

// The byte offset of character `index` of UTF-8 `text` (its end past the last).
size_t ByteOf(const std::string& text, int32_t index) {
  // An index of zero or less gives 0. In "aé", index 1 gives byte 1 and index 2 gives byte 3, the
  // end.
  size_t at = 0;
  for (int32_t n = 0; n < index && at < text.size(); ++n) {
    // Steps over the first byte of a character, then over its continuation bytes (10xxxxxx), so
    // the result does not fall inside a well-formed sequence.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// Counts the bytes that are not continuation bytes: "é" (C3 A9) counts once. ByteOf goes by the
// same test, so on well-formed text the count maps to the text's end.
int32_t CharactersOf(const std::string& text) {
  int32_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Absent for a null reply, which keeps "no answer" apart from an empty text. "&s" lends a pointer
// into the reply, so the text is copied before the caller lets the reply go.
std::optional<std::string> StringOf(GVariant* reply) {
  if (reply == nullptr) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  return std::string(text != nullptr ? text : "");
}

// A null reply reads as false too; a caller that must tell a refusal from silence checks the reply
// itself.
bool TrueOf(GVariant* reply) {
  gboolean value = FALSE;
  if (reply != nullptr) g_variant_get(reply, "(b)", &value);
  return value != FALSE;
}

// The element's whole text: GetText up to its CharacterCount (GTK 4 takes
// no -1 for the end).
std::optional<std::string> WholeText(const Node& element) {
  Variant count = AskProperty(element, atspi::kText, "CharacterCount", "i");
  if (!count) return std::nullopt;
  const gint32 characters = g_variant_get_int32(count.get());
  return StringOf(Ask(element, atspi::kText, "GetText", g_variant_new("(ii)", 0, characters), "(s)").get());
}

// InsertText's length as the toolkit takes it: Qt resizes the text to it in
// UTF-16 units (padding it with NULs where it is longer); ATK (GTK) and the
// others take it in bytes, which is never less than the text's characters.
gint32 LengthFor(const Variant& toolkit, const std::string& utf8) {
  // Without a toolkit name the length falls back to bytes.
  const gchar* name = toolkit ? g_variant_get_string(toolkit.get(), nullptr) : "";
  if (g_str_has_prefix(name, "Qt")) {
    gint32 units = 0;
    for (unsigned char c : utf8) {
      // "a😀" comes to 1 + 2 = 3 units, against 5 bytes.
      if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;  // a 4-byte sequence is a surrogate pair
    }
    return units;
  }
  return static_cast<gint32>(utf8.size());
}

// The text before with its selected range replaced by `utf8`.
std::string Replaced(const Edit& edit, const std::string& utf8) {
  // Needs start <= end within the text, which the clamping before each store into `edit` ensures.
  // With "héllo", range 1 to 3 and "X", the cuts are at bytes 1 and 4, giving "hXlo".
  return edit.before.substr(0, ByteOf(edit.before, edit.start)) + utf8 + edit.before.substr(ByteOf(edit.before, edit.end));
}

// `text` without U+FEFF: Firefox ESR gives a text field's text with a U+FEFF
// added after a paste of a character beyond U+FFFF (seen at its end).
std::string WithoutPadding(const std::string& text) {
  static const std::string kPadding = "\xEF\xBB\xBF";
  std::string kept;
  kept.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    // Drops the mark wherever it stands, not just at the end. With fewer than three bytes left the
    // comparison simply fails and the byte is kept.
    if (text.compare(at, kPadding.size(), kPadding) == 0) {
      at += kPadding.size();
    } else {
      kept += text[at++];
    }
  }
  return kept;
}

// The object of the "(so)" reference `reply` holds; empty for none.
Node ReferenceIn(const Variant& reply) {
  // Child 0 is the reference itself, as the reply wraps it in a tuple: "((so))".
  if (!reply) return Node();
  Variant reference(g_variant_get_child_value(reply.get(), 0));
  return NodeOf(reference.get());
}

}  // namespace

void FollowIntoObject(Edit* edit) {
  constexpr const char* kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC
  // The bound also ends the descent should objects refer to one another in a circle.
  for (int depth = 0; depth < kFollowedObjects; ++depth) {
    // Goes on only while the range is exactly one character and that character is the placeholder
    // for an embedded object, three bytes in UTF-8.
    if (edit->end != edit->start + 1 ||
        edit->before.compare(ByteOf(edit->before, edit->start), 3, kObjectReplacement) != 0) {
      return;
    }
    Variant index = Ask(edit->shown, atspi::kHypertext, "GetLinkIndex", g_variant_new("(i)", edit->start), "(i)");
    // Stays -1 when no answer comes, so silence and "no link here" end the descent alike.
    gint32 link = -1;
    if (index) g_variant_get(index.get(), "(i)", &link);
    if (link < 0) return;
    const Node hyperlink =
        ReferenceIn(Ask(edit->shown, atspi::kHypertext, "GetLink", g_variant_new("(i)", link), "((so))"));
    if (hyperlink.empty()) return;
    const Node object = ReferenceIn(Ask(hyperlink, atspi::kHyperlink, "GetObject", g_variant_new("(i)", 0), "((so))"));
    if (object.empty()) return;
    Calls asks;
    const size_t count = asks.Add(object, atspi::kText, "GetNSelections", nullptr, "(i)");
    const size_t range = asks.Add(object, atspi::kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    asks.Send();
    gint32 selections = 0;
    if (asks.Reply(count) != nullptr) g_variant_get(asks.Reply(count), "(i)", &selections);
    // An object without a selection of its own leaves `edit` at the element that embeds it.
    if (selections <= 0 || asks.Reply(range) == nullptr) return;
    gint32 start = 0;
    gint32 end = 0;
    g_variant_get(asks.Reply(range), "(ii)", &start, &end);
    if (start > end) std::swap(start, end);
    const std::optional<std::string> text = WholeText(object);
    if (!text) return;
    const int32_t total = CharactersOf(*text);
    // `edit` is changed only once every answer of this level is in, so an early return leaves
    // element, text and range of one level together.
    edit->shown = object;
    edit->before = *text;
    edit->start = std::clamp<gint32>(start, 0, total);
    edit->end = std::clamp<gint32>(end, edit->start, total);
  }
}

Edit ReplaceSelectedText(const Node& element, const std::string& utf8) {
  // The outcome starts as kUnanswered, which is what the bare returns below report.
  Edit edit;
  Calls first;
  const size_t role = first.Add(element, atspi::kAccessible, "GetRole", nullptr, "(u)");
  const size_t state = first.Add(element, atspi::kAccessible, "GetState", nullptr, "(au)");
  const size_t interfaces = first.Add(element, atspi::kAccessible, "GetInterfaces", nullptr, "(as)");
  const size_t count = first.Add(element, atspi::kText, "GetNSelections", nullptr, "(i)");
  const size_t range = first.Add(element, atspi::kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
  const size_t caret = first.AddProperty(element, atspi::kText, "CaretOffset");
  // Used only for InsertText's length, but asked here to spare a round trip later.
  const size_t toolkit = first.AddProperty(Node{element.bus, atspi::kRoot}, kApplication, "ToolkitName");
  first.Send();
  GVariant* roleReply = first.Reply(role);
  GVariant* stateReply = first.Reply(state);
  GVariant* names = first.Reply(interfaces);
  // Only these three are indispensable here: a missing selection falls back to the caret below.
  if (roleReply == nullptr || stateReply == nullptr || names == nullptr) return edit;
  uint32_t roleValue = 0;
  g_variant_get(roleReply, "(u)", &roleValue);
  // Tested ahead of the editable state, so a password field is reported as such, and before
  // WholeText would read its content.
  if (roleValue == atspi::kRolePasswordText) {
    edit.outcome = Edit::Outcome::kPassword;
    return edit;
  }
  Variant words(g_variant_get_child_value(stateReply, 0));
  Variant list(g_variant_get_child_value(names, 0));
  if (!HasState(words.get(), atspi::kStateEditable) || !HasInterface(list.get(), atspi::kText)) {
    edit.outcome = Edit::Outcome::kNotEditable;
    return edit;
  }
  const bool editableText = HasInterface(list.get(), kEditableText);
  gint32 start = 0;
  gint32 end = 0;
  GVariant* countReply = first.Reply(count);
  gint32 selections = 0;
  if (countReply != nullptr) g_variant_get(countReply, "(i)", &selections);
  if (selections > 0 && first.Reply(range) != nullptr) {
    g_variant_get(first.Reply(range), "(ii)", &start, &end);
    if (start > end) std::swap(start, end);
  } else {
    Variant at = first.Property(caret, "i");
    if (!at) return edit;
    // An empty range at the caret: nothing is deleted and the text goes in there.
    start = end = g_variant_get_int32(at.get());
  }

  // The whole text, to tell whether all of it is selected and to verify by.
  const std::optional<std::string> before = WholeText(element);
  if (!before) return edit;
  const int32_t total = CharactersOf(*before);
  // The range and the text come from separate requests and may disagree: 2 to 9 in a text of 5
  // characters becomes 2 to 5. Start is clamped first because it is the lower bound for end.
  start = std::clamp<gint32>(start, 0, total);
  end = std::clamp<gint32>(end, start, total);
  // Filled in before the EditableText check, since kNoEditableText hands these fields to the
  // caller as well.
  edit.shown = element;
  edit.before = *before;
  edit.start = start;
  edit.end = end;
  if (!editableText) {
    edit.outcome = Edit::Outcome::kNoEditableText;
    return edit;
  }
  const bool empty = utf8.empty();
  bool answered = true;
  bool accepted = true;
  // An empty element also has start 0 and end equal to total; `total > 0` sends it to InsertText
  // instead.
  if (start == 0 && end == total && total > 0) {
    Variant set = Ask(element, kEditableText, "SetTextContents", g_variant_new("(s)", utf8.c_str()), "(b)");
    answered = static_cast<bool>(set);
    accepted = TrueOf(set.get());
  } else {
    if (end > start) {
      Variant cut = Ask(element, kEditableText, "DeleteText", g_variant_new("(ii)", start, end), "(b)");
      answered = static_cast<bool>(cut);
      accepted = TrueOf(cut.get());
    }
    // Inserts only after a deletion that was answered true, or where none was needed; otherwise
    // the new text would land beside the old. An empty `utf8` makes this a plain deletion.
    // Removing the range does not move `start`, so the offset still holds.
    if (answered && accepted && !empty) {
      Variant put = Ask(element, kEditableText, "InsertText",
                        g_variant_new("(isi)", start, utf8.c_str(), LengthFor(first.Property(toolkit, "s"), utf8)),
                        "(b)");
      answered = static_cast<bool>(put);
      accepted = TrueOf(put.get());
    }
  }
  // Must precede the refusal check, because a missing reply has also left `accepted` false.
  if (!answered) return edit;
  if (!accepted) {
    edit.outcome = Edit::Outcome::kRefused;
    return edit;
  }
  edit.outcome = Edit::Outcome::kWritten;
  const std::optional<std::string> after = WholeText(element);
  // Both flags stay false when the text cannot be read back, and both are true when the selection
  // is replaced by an identical text.
  edit.verified = after && *after == Replaced(edit, utf8);
  edit.unchanged = after && *after == *before;
  return edit;
}

bool ShowsReplaced(const Edit& edit, const std::string& utf8) {
  const std::optional<std::string> now = WholeText(edit.shown);
  // U+FEFF is dropped from both sides, so one that was already in the old text or in `utf8` does
  // not spoil the match. A text that cannot be read counts as not shown.
  return now && WithoutPadding(*now) == WithoutPadding(Replaced(edit, utf8));
}

}  // namespace linux_backend
}  // namespace selection
