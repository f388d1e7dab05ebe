// Reading an element's selections, each request within the call's bounds,
// sent together wherever one does not wait for another's answer, through
// only the interfaces the element declares, with the objects embedded in the
// text (a web page's paragraphs and links) read in place of the characters
// that stand for them.
#include "linux/text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linux/ask_ahead.h"
#include "linux/bus.h"
#include "linux/holders.h"
#include "linux/requests.h"

namespace selection {
namespace linux_backend {

namespace {

// The element read last, what it declares (which stays as it is), its role
// when it was read last, and the range of its one selection then: selections
// mostly stay as they are, so its text is asked for beside the ranges, and
// used when the range is still the same.
struct LastRead {
  Node element;
  bool text = false;       // it declares Text
  bool hypertext = false;  // it declares Hypertext
  guint32 role = 0;
  gint32 start = 0;
  gint32 end = 0;
};

LastRead& Last() {
  static auto* last = new LastRead();
  return *last;
}

// The character that stands for an embedded object, in UTF-8.
constexpr char kObjectReplacement[] = "\xEF\xBF\xBC";
constexpr gunichar kObjectReplacementChar = 0xFFFC;

// How deep embedded objects are followed into each other (a page's section,
// its paragraph, the paragraph's link, ...).
constexpr int kEmbeddedDepth = 16;

// What an object declares and is, as one round trip tells.
struct Facts {
  bool read = false;
  bool text = false;
  bool hypertext = false;
  bool block = false;
};

bool IsBlockRole(guint32 role) {
  switch (role) {
    case atspi::kRoleParagraph:
    case atspi::kRoleHeading:
    case atspi::kRoleSection:
    case atspi::kRoleList:
    case atspi::kRoleListItem:
    case atspi::kRoleBlockQuote:
    case atspi::kRoleTable:
    case atspi::kRoleTableRow:
    case atspi::kRoleForm:
    case atspi::kRoleArticle:
    case atspi::kRoleHeader:
    case atspi::kRoleFooter:
    case atspi::kRoleLandmark:
    case atspi::kRoleDocumentFrame:
    case atspi::kRoleDocumentWeb:
      return true;
    default:
      return false;
  }
}

// What is kept about the objects read lately: at most this many entries of
// each kind, forgotten with their application.
constexpr size_t kKept = 512;

// An embedded object's character in the text of the element around it.
struct Place {
  Node element;
  gint32 offset = 0;
  bool operator==(const Place& other) const { return offset == other.offset && element == other.element; }
};

struct PlaceHash {
  size_t operator()(const Place& place) const { return NodeHash()(place.element) ^ std::hash<gint32>()(place.offset); }
};

const std::string& BusOf(const Node& node) { return node.bus; }
const std::string& BusOf(const Place& place) { return place.element.bus; }

// A map of what is kept by `Key`, forgotten with the application `Key` is
// of; emptied when full (Put).
template <typename Key, typename Value, typename Hash>
std::unordered_map<Key, Value, Hash>& Kept() {
  static auto* known = [] {
    auto* map = new std::unordered_map<Key, Value, Hash>();
    OnApplicationGone([map](const std::string& application) {
      if (application.empty()) {
        map->clear();
        return;
      }
      for (auto entry = map->begin(); entry != map->end();) {
        entry = BusOf(entry->first) == application ? map->erase(entry) : std::next(entry);
      }
    });
    return map;
  }();
  return *known;
}

template <typename Map, typename Key, typename Value>
void Put(Map& map, const Key& key, Value value) {
  if (map.size() >= kKept && map.find(key) == map.end()) map.clear();
  map[key] = std::move(value);
}

// The facts of the embedded objects read lately, which stay as they are for
// as long as the object lives.
std::unordered_map<Node, Facts, NodeHash>& KnownFacts() { return Kept<Node, Facts, NodeHash>(); }

// The link that stood for an embedded object at its place when last read,
// and that object: the link at the place is checked, not trusted, when read
// again; the object a link stands for is the one it was made for, for as
// long as the link lives (toolkits make a link for an object, and a new one
// for a new object), so it is not asked again.
struct Link {
  gint32 index = -1;
  Node hyperlink;
  Node object;
};

std::unordered_map<Place, Link, PlaceHash>& KnownLinks() { return Kept<Place, Link, PlaceHash>(); }

// The first selection of each embedded object when last read: selections
// mostly stay as they are, so its text is asked for beside the ranges.
std::unordered_map<Node, std::pair<gint32, gint32>, NodeHash>& LastRanges() {
  return Kept<Node, std::pair<gint32, gint32>, NodeHash>();
}

Facts AskFacts(const Node& object);

// Its interfaces, and whether it is laid out on lines of its own (a
// paragraph, a heading, a list item) rather than within the text around it
// (a link, an image): by its CSS display where the toolkit tells it, else by
// its role. Asked once, then known.
Facts FactsOf(const Node& object) {
  auto& known = KnownFacts();
  auto found = known.find(object);
  if (found != known.end()) return found->second;
  Facts facts = AskFacts(object);
  if (!facts.read) return facts;
  Put(known, object, facts);
  return facts;
}

Facts AskFacts(const Node& object) {
  Calls calls;
  const size_t interfaces = calls.Add(object, atspi::kAccessible, "GetInterfaces", nullptr, "(as)");
  const size_t attributes = calls.Add(object, atspi::kAccessible, "GetAttributes", nullptr, "(a{ss})");
  const size_t role = calls.Add(object, atspi::kAccessible, "GetRole", nullptr, "(u)");
  calls.Send();
  Facts facts;
  GVariant* names = calls.Reply(interfaces);
  if (names == nullptr) return facts;
  facts.read = true;
  Variant list(g_variant_get_child_value(names, 0));
  facts.text = HasInterface(list.get(), atspi::kText);
  facts.hypertext = HasInterface(list.get(), atspi::kHypertext);
  if (GVariant* reply = calls.Reply(attributes)) {
    Variant map(g_variant_get_child_value(reply, 0));
    const gchar* display = nullptr;
    if (g_variant_lookup(map.get(), "display", "&s", &display)) {
      facts.block = std::strncmp(display, "inline", 6) != 0 && std::strcmp(display, "contents") != 0;
      return facts;
    }
  }
  if (GVariant* reply = calls.Reply(role)) {
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    facts.block = IsBlockRole(value);
  }
  return facts;
}

// Text joined from runs and embedded objects' texts, a block's text on
// lines of its own.
class Joined {
 public:
  void Append(const char* text, size_t length) {
    if (length == 0) return;
    if (breakPending_ && text[0] != '\n') Break();
    breakPending_ = false;
    text_.append(text, length);
  }
  void AppendBlock(const std::string& text) {
    Break();
    text_ += text;
    breakPending_ = true;
  }
  std::string Take() { return std::move(text_); }

 private:
  void Break() {
    if (!text_.empty() && text_.back() != '\n') text_ += '\n';
  }
  std::string text_;
  bool breakPending_ = false;
};

// The first requests of a read of an object's selections: its count, its
// first range, and the text of that range as it was when last read.
struct SelectionAsks {
  size_t count = SIZE_MAX;
  size_t range = SIZE_MAX;
  size_t guessed = SIZE_MAX;
  std::pair<gint32, gint32> guess{0, 0};
};

// What was asked about an embedded object ahead, beside other requests,
// before it was known to be the one: its selection, or all its text.
struct Ahead {
  const Calls* calls = nullptr;
  SelectionAsks selection;
  size_t all = SIZE_MAX;
};

// Where the selection being read starts and ends is found on the way in:
// a text that begins where the selection does (`start`) or ends where it
// does (`end`) has the object whose selection it is read by noted there, and
// passes on to the object at its first or last character.
struct Boundary {
  SelectedText* read = nullptr;
  bool start = false;
  bool end = false;
  Boundary Inner(bool first, bool last) const { return Boundary{read, start && first, end && last}; }
  void Note(const Node& element, gint32 from, gint32 to) const {
    if (read == nullptr) return;
    if (start) read->start = TextPlace{element, from};
    if (end) read->end = TextPlace{element, to};
  }
};

SelectionAsks AddSelectionAsks(Calls& calls, const Node& element);
std::optional<std::string> ObjectText(const Node& object, const Facts& facts, int depth, bool whole,
                                      const Ahead& ahead = Ahead(), Boundary boundary = Boundary());

gint32 IntOf(GVariant* reply) {
  gint32 value = -1;
  if (reply != nullptr) g_variant_get(reply, "(i)", &value);
  return value;
}

// How many of one kind of request go out together at most.
constexpr size_t kBatch = 128;

// The object of the "(so)" reference that `reply` holds; empty for none.
Node ReferenceIn(GVariant* reply) {
  if (reply == nullptr) return Node();
  Variant reference(g_variant_get_child_value(reply, 0));
  return NodeOf(reference.get());
}

// The links `indices` of `element` and the objects they stand for, in their
// order: the links asked for together, then their objects together, a batch
// at a time. No object for an index below 0, a link that stands for none, or
// one that cannot be asked within the call's bounds.
std::vector<Link> EmbeddedAt(const Node& element, const std::vector<gint32>& indices) {
  std::vector<Link> found(indices.size());
  for (size_t start = 0; start < indices.size(); start += kBatch) {
    const size_t end = std::min(indices.size(), start + kBatch);
    Calls links;
    std::vector<size_t> asked(end - start, SIZE_MAX);
    for (size_t i = start; i < end; ++i) {
      if (indices[i] < 0) continue;
      asked[i - start] = links.Add(element, atspi::kHypertext, "GetLink", g_variant_new("(i)", indices[i]), "((so))");
    }
    links.Send();
    Calls objects;
    std::vector<size_t> owners;
    for (size_t i = start; i < end; ++i) {
      const Node hyperlink = ReferenceIn(links.Reply(asked[i - start]));
      if (hyperlink.empty()) continue;
      objects.Add(hyperlink, atspi::kHyperlink, "GetObject", g_variant_new("(i)", 0), "((so))");
      owners.push_back(i);
      found[i].index = indices[i];
      found[i].hyperlink = hyperlink;
    }
    objects.Send();
    for (size_t j = 0; j < owners.size(); ++j) found[owners[j]].object = ReferenceIn(objects.Reply(j));
    if (CurrentBudget().Left().count() == 0 || CurrentBudget().RequestsLeft() == 0) break;
  }
  return found;
}

// `text`, which starts at character `offset` of `element`'s text, with each
// object replacement character replaced by the text of the object it stands
// for. One that stands for no object, or whose object cannot be read within
// the call's bounds, stays. `whole`: `text` is all of `element`'s text that
// is selected, so all of each object's is too; else only the objects at its
// two ends may be selected in part.
std::string Expand(const Node& element, bool hypertext, const char* text, gint32 offset, int depth, bool whole,
                   Boundary boundary = Boundary()) {
  if (std::strstr(text, kObjectReplacement) == nullptr) return text;
  if (!hypertext || depth >= kEmbeddedDepth) return text;
  std::vector<gint32> offsets;
  gint32 counted = offset;
  for (const char* at = text; *at != '\0'; at = g_utf8_next_char(at), ++counted) {
    if (g_utf8_get_char(at) == kObjectReplacementChar) offsets.push_back(counted);
  }
  // Links are numbered in the order of their characters, each on one. When
  // the first and last such characters here are links whose numbers are as
  // far apart as the characters are many, every one between is a link too,
  // numbered in turn, and need not be asked; else each one's is asked, all
  // together.
  std::vector<gint32> indices(offsets.size(), -1);
  std::vector<Node> objects(offsets.size());
  std::vector<Ahead> ahead(offsets.size());
  auto& known = KnownLinks();
  Calls ends;
  {
    const size_t from = ends.Add(element, atspi::kHypertext, "GetLinkIndex", g_variant_new("(i)", offsets.front()), "(i)");
    const size_t to = offsets.size() == 1
                          ? from
                          : ends.Add(element, atspi::kHypertext, "GetLinkIndex", g_variant_new("(i)", offsets.back()), "(i)");
    // The links at places read before asked again beside: a place whose
    // link number and link are still the same needs no more requests.
    std::vector<size_t> checks(offsets.size(), SIZE_MAX);
    for (size_t i = 0; i < offsets.size() && i < kBatch; ++i) {
      auto link = known.find(Place{element, offsets[i]});
      if (link == known.end()) continue;
      checks[i] = ends.Add(element, atspi::kHypertext, "GetLink", g_variant_new("(i)", link->second.index), "((so))");
      // And what the object's text read would ask first.
      auto facts = KnownFacts().find(link->second.object);
      if (facts == KnownFacts().end() || !facts->second.text) continue;
      const bool edge = offsets[i] == offset || offsets[i] == counted - 1;
      ahead[i].calls = &ends;
      if (whole || !edge) {
        ahead[i].all = ends.Add(link->second.object, atspi::kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)");
      } else {
        ahead[i].selection = AddSelectionAsks(ends, link->second.object);
      }
    }
    ends.Send();
    const gint32 fromIndex = IntOf(ends.Reply(from));
    const gint32 toIndex = IntOf(ends.Reply(to));
    if (fromIndex >= 0 && toIndex - fromIndex == static_cast<gint32>(offsets.size()) - 1) {
      for (size_t i = 0; i < offsets.size(); ++i) indices[i] = fromIndex + static_cast<gint32>(i);
    } else {
      indices.front() = fromIndex;
      indices.back() = toIndex;
      for (size_t start = 1; start + 1 < offsets.size(); start += kBatch) {
        const size_t end = std::min(offsets.size() - 1, start + kBatch);
        Calls between;
        for (size_t i = start; i < end; ++i) {
          between.Add(element, atspi::kHypertext, "GetLinkIndex", g_variant_new("(i)", offsets[i]), "(i)");
        }
        between.Send();
        for (size_t i = start; i < end; ++i) indices[i] = IntOf(between.Reply(i - start));
        if (CurrentBudget().Left().count() == 0 || CurrentBudget().RequestsLeft() == 0) break;
      }
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (checks[i] == SIZE_MAX) continue;
      auto link = known.find(Place{element, offsets[i]});
      if (link != known.end() && indices[i] >= 0 && indices[i] == link->second.index &&
          ReferenceIn(ends.Reply(checks[i])) == link->second.hyperlink) {
        objects[i] = link->second.object;
      } else {
        ahead[i] = Ahead();
      }
    }
  }
  {
    std::vector<gint32> unknown = indices;
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (!objects[i].empty()) unknown[i] = -1;
    }
    std::vector<Link> found = EmbeddedAt(element, unknown);
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (found[i].object.empty()) continue;
      objects[i] = found[i].object;
      Put(known, Place{element, offsets[i]}, std::move(found[i]));
    }
  }
  Joined joined;
  const char* run = text;
  size_t nth = 0;
  for (const char* at = text; *at != '\0'; at = g_utf8_next_char(at)) {
    if (g_utf8_get_char(at) != kObjectReplacementChar) continue;
    joined.Append(run, at - run);
    run = g_utf8_next_char(at);
    const bool first = at == text;
    const bool last = *g_utf8_next_char(at) == '\0';
    const bool edge = first || last;
    const Node& object = objects[nth];
    const Ahead& asked = ahead[nth++];
    std::optional<std::string> inner;
    Facts facts;
    if (!object.empty()) {
      facts = FactsOf(object);
      // An object that declares no Text (an image) has none to add.
      if (facts.read) {
        inner = facts.text ? ObjectText(object, facts, depth + 1, whole || !edge, asked,
                                        whole ? Boundary() : boundary.Inner(first, last))
                           : std::string();
      }
      // A password field adds nothing: its text was not asked for.
      if (KnownPasswordField(object)) inner = std::string();
    }
    if (!inner) {
      joined.Append(kObjectReplacement, sizeof kObjectReplacement - 1);
    } else if (facts.block) {
      joined.AppendBlock(*inner);
    } else {
      joined.Append(inner->data(), inner->size());
    }
  }
  joined.Append(run, std::strlen(run));
  return joined.Take();
}

// The string of a GetText answer; null when it failed.
const gchar* StringOf(GVariant* reply) {
  if (reply == nullptr) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  return text;
}

// The toolkit of each application read lately, by its bus name.
std::unordered_map<std::string, Toolkit>& Toolkits() {
  static auto* known = [] {
    auto* map = new std::unordered_map<std::string, Toolkit>();
    OnApplicationGone([map](const std::string& application) {
      if (application.empty()) {
        map->clear();
      } else {
        map->erase(application);
      }
    });
    return map;
  }();
  return *known;
}

Toolkit ToolkitNamed(const char* name) {
  if (g_strcmp0(name, "Gecko") == 0) return Toolkit::kGecko;
  if (g_strcmp0(name, "Chromium") == 0) return Toolkit::kChromium;
  return Toolkit::kOther;
}

// A selection's offsets in `element`'s characters. Chromium answers a
// character offset c as the number of characters that c UTF-16 units of its
// text hold (one less after each emoji): each is mapped back by the text
// before it, which costs a round trip of its own. Where that text holds no
// character beyond the Basic Multilingual Plane the offsets stay, and the
// selected text is its end: `*piece` then. `answered`: that text, where an
// answer the read has already holds it.
std::pair<gint32, gint32> OffsetsShown(const Node& element, std::pair<gint32, gint32> range,
                                       std::optional<std::string>* piece = nullptr, GVariant* answered = nullptr) {
  if (KnownToolkit(element) != Toolkit::kChromium || range.second <= 0) return range;
  Variant prefix(answered != nullptr ? g_variant_ref(answered) : nullptr);
  if (!prefix) prefix = Ask(element, atspi::kText, "GetText", g_variant_new("(ii)", 0, range.second), "(s)");
  const gchar* text = prefix ? StringOf(prefix.get()) : nullptr;
  if (text == nullptr) return range;
  const auto units = [text](gint32 characters) {
    gint32 counted = 0;
    const char* at = text;
    for (gint32 i = 0; i < characters; ++i) {
      if (*at == '\0') return counted + (characters - i);
      counted += g_utf8_get_char(at) > 0xFFFF ? 2 : 1;
      at = g_utf8_next_char(at);
    }
    return counted;
  };
  const std::pair<gint32, gint32> mapped{range.first <= 0 ? range.first : units(range.first), units(range.second)};
  if (piece != nullptr && mapped == range && range.first >= 0 && range.first < range.second &&
      g_utf8_strlen(text, -1) == range.second) {
    *piece = std::string(g_utf8_offset_to_pointer(text, range.first));
  }
  return mapped;
}

SelectionAsks AddSelectionAsks(Calls& calls, const Node& element) {
  SelectionAsks asks;
  auto& lastRanges = LastRanges();
  if (auto last = lastRanges.find(element); last != lastRanges.end()) asks.guess = last->second;
  asks.count = calls.Add(element, atspi::kText, "GetNSelections", nullptr, "(i)");
  asks.range = calls.Add(element, atspi::kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
  if (asks.guess.first < asks.guess.second) {
    asks.guessed = calls.Add(element, atspi::kText, "GetText",
                             g_variant_new("(ii)", asks.guess.first, asks.guess.second), "(s)");
  }
  return asks;
}

// The selected text of `element`, its selections joined with "\n",
// embedded objects expanded; `any` tells whether it has a selection at all.
// Absent when it cannot be read within bounds. Its first requests were
// asked already when `asked` is given, as `asks` tells; else they are asked
// now, together.
std::optional<std::string> SelectionsOf(const Node& element, bool hypertext, int depth, bool* any,
                                        const Calls* asked = nullptr, SelectionAsks asks = SelectionAsks(),
                                        Boundary boundary = Boundary()) {
  Calls first;
  if (asked == nullptr || asks.count == SIZE_MAX) {
    asks = AddSelectionAsks(first, element);
    first.Send();
    asked = &first;
  }
  const size_t countIndex = asks.count;
  const size_t firstRange = asks.range;
  const size_t guessed = asks.guessed;
  const std::pair<gint32, gint32> guess = asks.guess;
  auto& lastRanges = LastRanges();
  GVariant* countReply = asked->Reply(countIndex);
  if (countReply == nullptr) return std::nullopt;
  const gint32 count = IntOf(countReply);
  *any = count > 0;
  // Each selection costs requests of the call's budget, so that no count an
  // application claims makes the call long.
  if (count > CurrentBudget().RequestsLeft() / 2) return std::nullopt;
  std::string selected;
  for (gint32 i = 0; i < count; ++i) {
    Variant range(i == 0 && asked->Reply(firstRange) != nullptr ? g_variant_ref(asked->Reply(firstRange)) : nullptr);
    if (!range) range = Ask(element, atspi::kText, "GetSelection", g_variant_new("(i)", i), "(ii)");
    if (!range) return std::nullopt;
    gint32 start = 0;
    gint32 end = 0;
    g_variant_get(range.get(), "(ii)", &start, &end);
    std::optional<std::string> known;
    GVariant* prefix = i == 0 && start == 0 && guessed != SIZE_MAX && guess == std::make_pair(start, end) ? asked->Reply(guessed) : nullptr;
    std::tie(start, end) = OffsetsShown(element, {start, end}, &known, prefix);
    if (i == 0) Put(lastRanges, element, std::make_pair(start, end));
    if (i == 0) boundary.Note(element, start, end);
    if (i > 0) selected += '\n';
    if (start >= end) continue;
    Variant piece(i == 0 && guessed != SIZE_MAX && start == guess.first && end == guess.second &&
                          asked->Reply(guessed) != nullptr
                      ? g_variant_ref(asked->Reply(guessed))
                      : nullptr);
    if (!piece && !known) piece = Ask(element, atspi::kText, "GetText", g_variant_new("(ii)", start, end), "(s)");
    if (!piece && !known) return std::nullopt;
    selected += Expand(element, hypertext, piece ? StringOf(piece.get()) : known->c_str(), start, depth, false,
                       i == 0 ? boundary : Boundary());
  }
  return selected;
}

// The text an embedded object adds to the selection around it: all its
// text when it lies `whole` within the selection, else what it has selected
// itself, else (it has no selection of its own) all its text. Absent when it
// declares no Text, or it cannot be read within bounds.
std::optional<std::string> ObjectText(const Node& object, const Facts& facts, int depth, bool whole,
                                      const Ahead& ahead, Boundary boundary) {
  if (!facts.text) return std::nullopt;
  if (!whole) {
    bool any = false;
    std::optional<std::string> selected =
        SelectionsOf(object, facts.hypertext, depth, &any, ahead.calls, ahead.selection, boundary);
    if (!selected || any) return selected;
    // Not selected itself, it lies whole within the selection.
    boundary.Note(object, 0, kAtEnd);
  }
  Variant all(ahead.calls != nullptr && ahead.all != SIZE_MAX && ahead.calls->Reply(ahead.all) != nullptr
                  ? g_variant_ref(ahead.calls->Reply(ahead.all))
                  : nullptr);
  if (!all) all = Ask(object, atspi::kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)");
  if (!all) return std::nullopt;
  return Expand(object, facts.hypertext, StringOf(all.get()), 0, depth, true);
}

// Where a selection is, from the rectangles of its first and its last
// character, asked beside the selection's text: a toolkit may answer a range
// by measuring each of its characters in turn (GTK 3 does, each at the cost
// of a round trip to the X server), so that asking for a long selection as a
// whole could take longer than reading it.
struct ExtentsAsked {
  size_t first = SIZE_MAX;
  size_t last = SIZE_MAX;  // SIZE_MAX also for a selection of one character
};

size_t AddRangeExtents(Calls& calls, const Node& element, gint32 start, gint32 end) {
  return calls.Add(element, atspi::kText, "GetRangeExtents", g_variant_new("(iiu)", start, end, atspi::kCoordScreen),
                   "(iiii)");
}

ExtentsAsked AddExtents(Calls& calls, const Node& element, gint32 start, gint32 end) {
  ExtentsAsked asked;
  asked.first = AddRangeExtents(calls, element, start, start + 1);
  if (end - start > 1) asked.last = AddRangeExtents(calls, element, end - 1, end);
  return asked;
}

// A rectangle of no height or of a negative width says nothing.
std::optional<Extents> ExtentsOf(GVariant* rectangle) {
  if (rectangle == nullptr) return std::nullopt;
  Extents extents;
  g_variant_get(rectangle, "(iiii)", &extents.x, &extents.y, &extents.width, &extents.height);
  if (extents.width < 0 || extents.height <= 0) return std::nullopt;
  return extents;
}

// The smallest rectangle that holds both.
Extents Union(const Extents& one, const Extents& other) {
  const int64_t left = std::min(one.x, other.x);
  const int64_t top = std::min(one.y, other.y);
  const int64_t right = std::max(int64_t{one.x} + one.width, int64_t{other.x} + other.width);
  const int64_t bottom = std::max(int64_t{one.y} + one.height, int64_t{other.y} + other.height);
  return Extents{static_cast<int32_t>(left), static_cast<int32_t>(top),
                 static_cast<int32_t>(std::min<int64_t>(right - left, INT32_MAX)),
                 static_cast<int32_t>(std::min<int64_t>(bottom - top, INT32_MAX))};
}

// On one line, the selection's rectangle is its first and last characters'.
// Over several lines, the lines between may reach across the whole element:
// then it is from the top of the first line to the bottom of the last, as
// wide as the element and those characters reach. The element's rectangle
// costs a round trip of its own, made only then, so that a selection on one
// line (the most common) costs two requests more, in the same batch.
std::optional<Extents> ExtentsOf(const Node& element, const Calls& calls, const ExtentsAsked& asked) {
  const std::optional<Extents> first = ExtentsOf(calls.Reply(asked.first));
  if (!first || asked.last == SIZE_MAX) return first;
  const std::optional<Extents> last = ExtentsOf(calls.Reply(asked.last));
  if (!last) return std::nullopt;
  const Extents both = Union(*first, *last);
  if (last->y < first->y + first->height && first->y < last->y + last->height) return both;
  Variant reply = Ask(element, atspi::kComponent, "GetExtents", g_variant_new("(u)", atspi::kCoordScreen), "((iiii))");
  if (!reply) return std::nullopt;
  Variant inner(g_variant_get_child_value(reply.get(), 0));
  const std::optional<Extents> whole = ExtentsOf(inner.get());
  if (!whole) return std::nullopt;
  const Extents across = Union(both, Extents{whole->x, both.y, whole->width, both.height});
  return Extents{across.x, both.y, across.width, both.height};
}

}  // namespace

namespace {

std::optional<SelectedText> ReadSelectedText(const Node& element, bool extents, AskedAhead& ahead) {
  LastRead& last = Last();
  const bool same = last.element == element;
  // What it is, what it declares, and (when that is known already) its first
  // selection. The role is asked every time, and the requests for text wait
  // for its answer (Calls): an entry whose text is hidden becomes a password
  // field while it stays focused.
  Calls first;
  const size_t role = first.Add(element, atspi::kAccessible, "GetRole", nullptr, "(u)");
  // Whether it is editable is asked beside the first requests for text,
  // which wait for its role: the first round trip asks only that.
  const size_t state = first.Add(element, atspi::kAccessible, "GetState", nullptr, "(au)", Calls::When::kWithText);
  const size_t interfaces = same ? SIZE_MAX : first.Add(element, atspi::kAccessible, "GetInterfaces", nullptr, "(as)");
  const bool toolkitKnown = Toolkits().count(element.bus) > 0;
  const size_t toolkit =
      toolkitKnown ? SIZE_MAX : first.AddProperty(Node{element.bus, atspi::kRoot}, "org.a11y.atspi.Application", "ToolkitName");
  size_t count = SIZE_MAX;
  size_t range = SIZE_MAX;
  size_t guessed = SIZE_MAX;
  ExtentsAsked guessedExtents;
  // What the last read found is asked again at once, unless it was a
  // password field.
  if (same && last.text && last.role != atspi::kRolePasswordText) {
    count = first.Add(element, atspi::kText, "GetNSelections", nullptr, "(i)");
    range = first.Add(element, atspi::kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    if (last.start < last.end) {
      guessed = first.Add(element, atspi::kText, "GetText", g_variant_new("(ii)", last.start, last.end), "(s)");
      if (extents) guessedExtents = AddExtents(first, element, last.start, last.end);
    }
    ahead.AddTo(first);
  }
  first.Send();
  ahead.Answered(first);
  if (!toolkitKnown) {
    Variant name = first.Property(toolkit, "s");
    if (name || first.Reply(toolkit) == nullptr) {
      Toolkits()[element.bus] = ToolkitNamed(name ? g_variant_get_string(name.get(), nullptr) : nullptr);
    }
  }
  GVariant* stateReply = first.Reply(state);
  if (stateReply == nullptr) return std::nullopt;
  Variant words(g_variant_get_child_value(stateReply, 0));
  SelectedText selected;
  selected.editable = HasState(words.get(), atspi::kStateEditable);
  selected.toolkit = KnownToolkit(element);
  GVariant* roleReply = first.Reply(role);
  if (roleReply == nullptr) return std::nullopt;
  if (!same) {
    GVariant* names = first.Reply(interfaces);
    if (names == nullptr) return std::nullopt;
    Variant list(g_variant_get_child_value(names, 0));
    last = LastRead{element, HasInterface(list.get(), atspi::kText), HasInterface(list.get(), atspi::kHypertext)};
  }
  g_variant_get(roleReply, "(u)", &last.role);
  if (!last.text) return std::nullopt;
  selected.textInterface = true;
  selected.password = last.role == atspi::kRolePasswordText;
  if (selected.password) return selected;  // its text is never asked for

  Calls second;
  Calls* asked = &first;
  if (count == SIZE_MAX) {
    // Asked now that Text is known to be there.
    count = second.Add(element, atspi::kText, "GetNSelections", nullptr, "(i)");
    range = second.Add(element, atspi::kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    second.Send();
    asked = &second;
  }
  GVariant* countReply = asked->Reply(count);
  if (countReply == nullptr) return std::nullopt;
  const gint32 selections = IntOf(countReply);
  if (selections <= 0) return selected;
  GVariant* rangeReply = asked->Reply(range);
  if (rangeReply == nullptr) return std::nullopt;
  std::vector<std::pair<gint32, gint32>> ranges(1);
  g_variant_get(rangeReply, "(ii)", &ranges[0].first, &ranges[0].second);
  // The other ranges and every text must fit in what the call may still ask.
  if (selections > CurrentBudget().RequestsLeft() / 2) return std::nullopt;
  if (selections > 1) {
    Calls more;
    for (gint32 i = 1; i < selections; ++i) {
      more.Add(element, atspi::kText, "GetSelection", g_variant_new("(i)", i), "(ii)");
    }
    more.Send();
    for (size_t i = 0; i < more.size(); ++i) {
      GVariant* reply = more.Reply(i);
      if (reply == nullptr) return std::nullopt;
      std::pair<gint32, gint32> next;
      g_variant_get(reply, "(ii)", &next.first, &next.second);
      ranges.push_back(next);
    }
  }
  std::vector<std::optional<std::string>> known(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    GVariant* prefix = i == 0 && guessed != SIZE_MAX && ranges[0].first == 0 && last.start == 0 && ranges[0].second == last.end
                           ? first.Reply(guessed)
                           : nullptr;
    ranges[i] = OffsetsShown(element, ranges[i], &known[i], prefix);
  }
  const gint32 guessStart = last.start;
  const gint32 guessEnd = last.end;
  selected.range = ranges[0];
  selected.start = TextPlace{element, ranges[0].first};
  selected.end = TextPlace{element, ranges[0].second};
  const Boundary boundary{&selected, true, true};
  last.start = ranges[0].first;
  last.end = ranges[0].second;
  if (guessed != SIZE_MAX && selections == 1 && ranges[0].first == guessStart && ranges[0].second == guessEnd) {
    if (const gchar* piece = StringOf(first.Reply(guessed))) {
      selected.text = Shown(selected.toolkit, Expand(element, last.hypertext, piece, ranges[0].first, 0, false, boundary));
      if (extents) selected.extents = ExtentsOf(element, first, guessedExtents);
      return selected;
    }
  }
  Calls texts;
  std::vector<size_t> pieces(ranges.size(), SIZE_MAX);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first >= ranges[i].second || known[i]) continue;
    pieces[i] = texts.Add(element, atspi::kText, "GetText", g_variant_new("(ii)", ranges[i].first, ranges[i].second), "(s)");
  }
  ExtentsAsked firstExtents;
  const bool firstText = ranges[0].first < ranges[0].second;
  if (extents && firstText) firstExtents = AddExtents(texts, element, ranges[0].first, ranges[0].second);
  if (texts.size() > 0) texts.Send();
  if (extents && firstText) selected.extents = ExtentsOf(element, texts, firstExtents);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) selected.text += '\n';
    if (pieces[i] == SIZE_MAX && !known[i]) continue;
    const gchar* piece = known[i] ? known[i]->c_str() : StringOf(texts.Reply(pieces[i]));
    if (piece == nullptr) return std::nullopt;
    selected.text += Expand(element, last.hypertext, piece, ranges[i].first, 0, false, i == 0 ? boundary : Boundary());
  }
  selected.text = Shown(selected.toolkit, std::move(selected.text));
  return selected;
}

}  // namespace

std::optional<SelectedText> ReadSelectedText(const Node& element, bool extents,
                                             const std::function<void(const SelectedText&)>& then) {
  // A read of the text alone asks ahead nothing that only a read of where
  // it is, or of what is around it, needs.
  AskedAhead ahead(element, (extents ? 1u : 0u) | (then ? 2u : 0u));
  std::optional<SelectedText> selected = ReadSelectedText(element, extents, ahead);
  if (selected && then) then(*selected);
  return selected;
}

std::string Shown(Toolkit toolkit, std::string text) {
  if (toolkit != Toolkit::kGecko) return text;
  std::string shown;
  shown.reserve(text.size());
  bool beyond = false;  // the character before is beyond the Basic Multilingual Plane
  for (const char* at = text.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar character = g_utf8_get_char(at);
    const char* next = g_utf8_next_char(at);
    if (!(beyond && character == 0xFEFF)) shown.append(at, next - at);
    beyond = character > 0xFFFF;
  }
  return shown;
}

std::string TextShown(const Node& element, Toolkit toolkit, const char* text, int32_t offset) {
  if (std::strstr(text, kObjectReplacement) == nullptr) return Shown(toolkit, text);
  const Facts facts = FactsOf(element);
  return Shown(toolkit, Expand(element, facts.hypertext, text, offset, 1, true));
}

Toolkit KnownToolkit(const Node& element) {
  auto found = Toolkits().find(element.bus);
  return found == Toolkits().end() ? Toolkit::kOther : found->second;
}

}  // namespace linux_backend
}  // namespace selection
