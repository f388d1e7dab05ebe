// The front application and its focus, from events, else from asking.
#include "linux/front.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linux/ask_order.h"
#include "linux/bus.h"
#include "linux/process.h"
#include "linux/requests.h"
#include "linux/sandbox.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {

namespace {

// "Nothing is in front", once learned, is trusted this long; then
// applications are asked again, in case one became active unannounced.
constexpr std::chrono::milliseconds kNothingInFrontTrusted{1000};

// "No application of this process is on the bus" (an X client that AT-SPI
// does not see, such as xterm), once learned, is trusted this long.
constexpr std::chrono::milliseconds kNoApplicationTrusted{1000};
// How often the front application's process is looked at in /proc.
constexpr std::chrono::milliseconds kRunCheckEvery{250};

// Elements that became active kept for the next call to look at, newest first.
constexpr size_t kCandidates = 4;

// Windows of each application looked at before those of any application
// that has more: an application that claims a great many windows delays the
// others' only this much.
constexpr int kWindowsFirst = 64;

// Where no more processes than this are to be asked for, all are asked at once.
constexpr size_t kAskedAtOnce = 16;

// How many requests of one kind go out together at most.
constexpr int kBatch = 128;

// Bounds of the walk for the focused element, for applications whose
// accessibility offers no Collection interface (the call's budget bounds it too).
constexpr int kWalkDepth = 32;

// At most this many applications' focused elements and pids are kept: a
// bus of more applications costs a request now and then, never memory.
constexpr size_t kApplicationsKept = 256;

// What the events told. Never destroyed.
struct Known {
  bool front = false;  // whether `application` and `window` are known
  std::string application;  // "" for nothing in front
  Node window;
  // Elements that became active since, newest last, that may be windows:
  // whether they are is asked by the next call, not by the event's handler,
  // so that handling an event never waits on an application.
  std::deque<Node> candidates;
  Clock::time_point nothingSince;
  // The focused element of each application, as its last focus event (or
  // search) told.
  std::unordered_map<std::string, Node> focus;
  std::unordered_map<std::string, int32_t> pids;
  std::unordered_map<std::string, std::string> names;  // of each application's process
  // When the front application's process was last seen to run.
  Clock::time_point runChecked;
  // The connection last found to be a proxy's whose client cannot be told, and when.
  std::string untold;
  Clock::time_point untoldSince;
  // The process last found to have no application on the bus, and when.
  int32_t withoutApplication = 0;
  Clock::time_point withoutSince;
};

Known& State() {
  static Known* known = new Known();
  return *known;
}

Node RootOf(const std::string& application) { return Node{application, atspi::kRoot}; }

// Keeps `map` within its bound before an entry is added: when full, it is
// emptied (its entries are asked for again when needed).
template <typename Map>
void MakeRoom(Map& map, const std::string& key) {
  if (map.size() >= kApplicationsKept && map.find(key) == map.end()) map.clear();
}

// Whether `node` is a top-level window (a child of its application) that
// is still active: an activation its deactivation has followed since is none.
bool IsActiveWindow(const Node& node) {
  Calls calls;
  const size_t parent = calls.AddProperty(node, atspi::kAccessible, "Parent");
  const size_t state = calls.Add(node, atspi::kAccessible, "GetState", nullptr, "(au)");
  calls.Send();
  GVariant* states = calls.Reply(state);
  if (states == nullptr) return false;
  Variant words(g_variant_get_child_value(states, 0));
  if (!HasState(words.get(), atspi::kStateActive)) return false;
  Variant reference = calls.Property(parent, "(so)");
  const Node parentNode = NodeOf(reference.get());
  if (parentNode.empty()) return false;
  Variant role = Ask(parentNode, atspi::kAccessible, "GetRole", nullptr, "(u)");
  if (!role) return false;
  guint32 value = 0;
  g_variant_get(role.get(), "(u)", &value);
  return value == atspi::kRoleApplication;
}

template <typename Which>
void DropCandidates(Which which) {
  auto& candidates = State().candidates;
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(), which), candidates.end());
}

void SetFront(std::string application, Node window) {
  Known& known = State();
  known.candidates.clear();
  known.front = true;
  known.application = std::move(application);
  known.window = std::move(window);
  known.nothingSince = Clock::now();
}

// What the application had focused stays: its focus event may come before
// the activation, or not at all when its focus did not move.
void WindowActivated(const Node& window) { SetFront(window.bus, window); }

// Events of two applications arrive in either order: the activation of the
// next window may come before the deactivation of the one in front, so that
// deactivation leaves the activations that came before it as candidates.
void WindowDeactivated(const Node& window) {
  Known& known = State();
  DropCandidates([&](const Node& candidate) { return candidate == window; });
  if (!known.front || known.window != window) return;
  std::deque<Node> candidates = std::move(known.candidates);
  SetFront(std::string(), Node());
  known.candidates = std::move(candidates);
}

// An element said it became active: whether it is an active window is
// asked by the next call.
void Announced(const Node& element) {
  Known& known = State();
  if (known.front && known.window == element) return;
  DropCandidates([&](const Node& candidate) { return candidate == element; });
  if (known.candidates.size() == kCandidates) known.candidates.pop_front();
  known.candidates.push_back(element);
}

void OnActiveChanged(const AccessibleEvent& event) {
  if (event.detail1 == 0) {
    WindowDeactivated(event.source);
  } else {
    Announced(event.source);
  }
}

void OnFocusChanged(const AccessibleEvent& event) {
  Known& known = State();
  const std::string& application = event.source.bus;
  if (event.detail1 != 0) {
    MakeRoom(known.focus, application);
    known.focus[application] = event.source;
    // A window must be active after all: an application that starts may
    // activate its first one before it knows anyone listens for that.
    if (known.front && known.application.empty()) known.front = false;
    return;
  }
  auto found = known.focus.find(application);
  if (found != known.focus.end() && found->second == event.source) known.focus.erase(found);
}

void OnGone(const std::string& application) {
  Known& known = State();
  if (application.empty()) {
    known.front = false;
    known.application.clear();
    known.window = Node();
    known.candidates.clear();
    known.focus.clear();
    known.pids.clear();
    known.names.clear();
    known.withoutApplication = 0;
    return;
  }
  if (known.application == application) {
    known.front = false;
    known.application.clear();
    known.window = Node();
  }
  DropCandidates([&](const Node& candidate) { return candidate.bus == application; });
  known.focus.erase(application);
  known.pids.erase(application);
  known.names.erase(application);
}

// A window its application says is gone is in front no longer, whatever no
// event said: the applications are asked.
void OnWindowGone(const Node& object) {
  Known& known = State();
  DropCandidates([&](const Node& candidate) { return candidate == object; });
  if (known.front && known.window == object) {
    known.front = false;
    known.application.clear();
    known.window = Node();
  }
  auto found = known.focus.find(object.bus);
  if (found != known.focus.end() && found->second == object) known.focus.erase(found);
}

// The process behind a connection the bus daemon says process `pid` owns:
// a proxy's client where `pid` is a proxy (`hint` where that is one of its
// clients), 0 when that client cannot be told (never the proxy).
int32_t ProcessBehind(guint32 pid, int32_t hint) {
  if (pid == 0 || pid > static_cast<guint32>(G_MAXINT32)) return 0;
  const auto process = static_cast<int32_t>(pid);
  return IsBusProxy(process) ? ClientOfProxy(process, hint) : process;
}

// The process of the bus name `application`, as the bus daemon tells it.
int32_t PidOf(const std::string& application) {
  Known& known = State();
  auto found = known.pids.find(application);
  if (found != known.pids.end()) return found->second;
  if (known.untold == application && Clock::now() - known.untoldSince < kNoApplicationTrusted) return 0;
  Variant reply = Ask(Node{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", application.c_str()), "(u)");
  if (!reply) return 0;
  guint32 value = 0;
  g_variant_get(reply.get(), "(u)", &value);
  const int32_t pid = ProcessBehind(value, 0);
  if (pid == 0) {
    known.untold = application;
    known.untoldSince = Clock::now();
    return 0;
  }
  MakeRoom(known.pids, application);
  known.pids[application] = pid;
  return pid;
}

struct Candidate {
  std::string application;
  gint32 windows = 0;
};

// The bus names of the applications the registry lists (so many at most);
// absent when it does not answer.
std::optional<std::vector<std::string>> ApplicationsOnBus() {
  Variant reply = Ask(RootOf(atspi::kRegistry), atspi::kAccessible, "GetChildren", nullptr, "(a(so))");
  if (!reply) return std::nullopt;
  Variant list(g_variant_get_child_value(reply.get(), 0));
  const gsize count = std::min<gsize>(g_variant_n_children(list.get()), static_cast<gsize>(kBatch) * 8);
  std::vector<std::string> names;
  for (gsize i = 0; i < count; ++i) {
    Variant reference(g_variant_get_child_value(list.get(), i));
    Node application = NodeOf(reference.get());
    if (application.empty() || application.bus[0] != ':') continue;
    names.push_back(std::move(application.bus));
  }
  return names;
}

// The first of `names` known to be of process `pid` that answers; "" for none.
std::string KnownApplicationOf(int32_t pid, const std::vector<std::string>& names) {
  const Known& known = State();
  for (const std::string& name : names) {
    auto found = known.pids.find(name);
    if (found != known.pids.end() && found->second == pid && Answering(name)) return name;
  }
  return std::string();
}

// Asks the bus daemon at once for the processes of `names`, and learns
// them: each one's in `processes` (0 where it cannot be told). The first of
// them of process `pid` that answers, "" for none.
std::string AskProcesses(int32_t pid, const std::vector<std::string>& names, std::vector<int32_t>* processes) {
  processes->assign(names.size(), 0);
  if (names.empty()) return std::string();
  Known& known = State();
  Calls pids;
  for (const std::string& name : names) {
    pids.Add(Node{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
  }
  pids.Send();
  std::string found;
  for (size_t i = 0; i < names.size(); ++i) {
    GVariant* answer = pids.Reply(i);
    if (answer == nullptr) continue;
    guint32 value = 0;
    g_variant_get(answer, "(u)", &value);
    const int32_t behind = ProcessBehind(value, pid);
    if (behind == 0) continue;
    (*processes)[i] = behind;
    MakeRoom(known.pids, names[i]);
    known.pids[names[i]] = behind;
    if (found.empty() && behind == pid && Answering(names[i])) found = names[i];
  }
  return found;
}

// The application among `names` of process `pid` that answers, "" for
// none. The processes not known yet are asked of the bus daemon, in the
// order in which its name is most likely found, until it is: where there
// are many, a few spread over the names first, then those whose start
// times bracket that process's, then the rest.
std::string ApplicationOf(int32_t pid, const std::vector<std::string>& names) {
  Known& known = State();
  if (std::string found = KnownApplicationOf(pid, names); !found.empty()) return found;
  std::vector<std::string> unknown;
  for (const std::string& name : names) {
    if (known.pids.find(name) == known.pids.end()) unknown.push_back(name);
  }
  std::vector<int32_t> processes;
  const std::optional<uint64_t> started = ProcessStart(pid);
  if (unknown.size() <= kAskedAtOnce || !started) return AskProcesses(pid, unknown, &processes);
  SortByConnection(unknown);
  std::vector<bool> asked(unknown.size(), false);
  const auto ask = [&](const std::vector<size_t>& positions) {
    std::vector<std::string> batch;
    for (size_t position : positions) {
      if (asked[position]) continue;
      asked[position] = true;
      batch.push_back(unknown[position]);
    }
    return AskProcesses(pid, batch, &processes);
  };
  const std::vector<size_t> spread = SpreadSample(unknown.size());
  if (std::string found = ask(spread); !found.empty()) return found;
  std::vector<Sampled> sampled;
  for (size_t i = 0; i < spread.size(); ++i) {
    if (std::optional<uint64_t> start = ProcessStart(processes[i])) sampled.push_back(Sampled{spread[i], *start});
  }
  if (std::string found = ask(Bracketed(sampled, *started, unknown.size())); !found.empty()) return found;
  std::vector<size_t> rest;
  for (size_t position = 0; position < unknown.size(); ++position) {
    if (!asked[position]) rest.push_back(position);
  }
  return ask(rest);
}

// Sends `children` (requests for window references), then asks the windows
// they name for their states: the active one, or an empty Node.
Node ActiveAmong(Calls* children) {
  children->Send();
  std::vector<Node> windows;
  for (size_t i = 0; i < children->size(); ++i) {
    GVariant* reply = children->Reply(i);
    if (reply == nullptr) continue;
    Variant reference(g_variant_get_child_value(reply, 0));
    Node window = NodeOf(reference.get());
    if (!window.empty()) windows.push_back(std::move(window));
  }
  Calls states;
  for (const Node& window : windows) states.Add(window, atspi::kAccessible, "GetState", nullptr, "(au)");
  states.Send();
  for (size_t i = 0; i < states.size(); ++i) {
    GVariant* reply = states.Reply(i);
    if (reply == nullptr) continue;
    Variant words(g_variant_get_child_value(reply, 0));
    if (HasState(words.get(), atspi::kStateActive)) return windows[i];
  }
  return Node();
}

// Looks at windows [from, to) of `candidate` for the active one, a batch at
// a time: their references, then their states.
Node ActiveWindowIn(const Candidate& candidate, gint32 from, gint32 to) {
  const Node root = RootOf(candidate.application);
  for (gint32 start = from; start < to && start < candidate.windows;) {
    if (!Answering(candidate.application)) return Node();
    const gint32 end = std::min({to, candidate.windows, start + kBatch});
    Calls children;
    for (gint32 i = start; i < end; ++i) {
      children.Add(root, atspi::kAccessible, "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
    }
    if (Node active = ActiveAmong(&children); !active.empty()) return active;
    if (CurrentBudget().Left().count() == 0 || CurrentBudget().RequestsLeft() == 0) return Node();
    start = end;
  }
  return Node();
}

// The active window among the first windows of `application`; an empty Node
// when it has none.
Node ActiveWindowOf(const std::string& application) {
  Variant windows = AskProperty(RootOf(application), atspi::kAccessible, "ChildCount", "i");
  if (!windows) return Node();
  return ActiveWindowIn(Candidate{application, g_variant_get_int32(windows.get())}, 0, kWindowsFirst);
}

// Asks the applications on the bus which has the active window, passing over
// those that are not answering: first the application of the process
// `focusedPid` names (that of the window with the keyboard focus), then all.
// Learns the answer as an event would have told it.
void SearchFront(const std::function<int32_t()>& focusedPid) {
  std::optional<std::vector<std::string>> names = ApplicationsOnBus();
  if (!names) return;
  if (const int32_t pid = focusedPid ? focusedPid() : 0; pid != 0) {
    const std::string application = ApplicationOf(pid, *names);
    if (!application.empty()) {
      if (Node active = ActiveWindowOf(application); !active.empty()) {
        WindowActivated(active);
        return;
      }
    }
  }
  std::vector<Candidate> candidates;
  Calls counts;
  for (const std::string& application : *names) {
    if (!Answering(application)) continue;
    candidates.push_back(Candidate{application});
    counts.AddProperty(RootOf(application), atspi::kAccessible, "ChildCount");
  }
  counts.Send();
  std::vector<Candidate> withWindows;
  for (size_t i = 0; i < candidates.size(); ++i) {
    Variant windows = counts.Property(i, "i");
    if (!windows) continue;
    candidates[i].windows = g_variant_get_int32(windows.get());
    if (candidates[i].windows > 0) withWindows.push_back(candidates[i]);
  }
  // First the first windows of every application, all in two round trips
  // (their references, then their states), then the rest of each one's.
  {
    Calls children;
    const int most = CurrentBudget().RequestsLeft() / 2;
    for (const Candidate& candidate : withWindows) {
      for (gint32 i = 0; i < std::min(candidate.windows, kWindowsFirst) && static_cast<int>(children.size()) < most; ++i) {
        children.Add(RootOf(candidate.application), atspi::kAccessible, "GetChildAtIndex", g_variant_new("(i)", i),
                     "((so))");
      }
    }
    if (Node active = ActiveAmong(&children); !active.empty()) {
      WindowActivated(active);
      return;
    }
  }
  for (const Candidate& candidate : withWindows) {
    if (CurrentBudget().Left().count() == 0) return;
    if (candidate.windows <= kWindowsFirst) continue;
    Node window = ActiveWindowIn(candidate, kWindowsFirst, G_MAXINT32);
    if (!window.empty()) {
      WindowActivated(window);
      return;
    }
  }
  if (CurrentBudget().Left().count() > 0) SetFront(std::string(), Node());
}

// Depth-first search for a focused descendant, within the call's budget.
Node WalkForFocus(const Node& node, int depth) {
  if (depth > kWalkDepth) return Node();
  Calls first;
  const size_t state = first.Add(node, atspi::kAccessible, "GetState", nullptr, "(au)");
  const size_t count = first.AddProperty(node, atspi::kAccessible, "ChildCount");
  first.Send();
  GVariant* reply = first.Reply(state);
  if (reply == nullptr) return Node();
  Variant words(g_variant_get_child_value(reply, 0));
  if (HasState(words.get(), atspi::kStateFocused)) return node;
  // Descendants of an element that manages them are not children objects.
  if (HasState(words.get(), atspi::kStateManagesDescendants)) return Node();
  Variant children = first.Property(count, "i");
  if (!children) return Node();
  const gint32 total = g_variant_get_int32(children.get());
  for (gint32 start = 0; start < total;) {
    const gint32 end = std::min(total, start + kBatch);
    Calls batch;
    for (gint32 i = start; i < end; ++i) {
      batch.Add(node, atspi::kAccessible, "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
    }
    batch.Send();
    if (!batch.AllAnswered()) return Node();
    for (size_t i = 0; i < batch.size(); ++i) {
      Variant reference(g_variant_get_child_value(batch.Reply(i), 0));
      Node child = NodeOf(reference.get());
      if (child.empty()) continue;
      Node found = WalkForFocus(child, depth + 1);
      if (!found.empty()) return found;
      if (CurrentBudget().Left().count() == 0 || CurrentBudget().RequestsLeft() == 0) return Node();
    }
    start = end;
  }
  return Node();
}

// The match rule of a Collection query for focused elements.
GVariant* FocusedRule() {
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&states, "i", static_cast<gint32>(1u << atspi::kStateFocused));
  g_variant_builder_add(&states, "i", 0);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  return g_variant_new("((aiia{ss}iaiiasib)uib)", &states, atspi::kMatchAll, &attributes, atspi::kMatchNone,
                       &roles, atspi::kMatchNone, &interfaces, atspi::kMatchNone, FALSE, atspi::kSortCanonical,
                       1, TRUE);
}

// The focused descendant of `window`: one Collection query where the
// application declares that interface, else a walk.
Node SearchFocus(const Node& window) {
  Variant interfaces = Ask(window, atspi::kAccessible, "GetInterfaces", nullptr, "(as)");
  if (!interfaces) return Node();
  Variant names(g_variant_get_child_value(interfaces.get(), 0));
  if (HasInterface(names.get(), atspi::kCollection)) {
    Variant matches = Ask(window, atspi::kCollection, "GetMatches", FocusedRule(), "(a(so))");
    if (matches) {
      Variant list(g_variant_get_child_value(matches.get(), 0));
      if (g_variant_n_children(list.get()) == 0) return Node();
      Variant first(g_variant_get_child_value(list.get(), 0));
      return NodeOf(first.get());
    }
    if (!Answering(window.bus)) return Node();
  }
  return WalkForFocus(window, 0);
}

}  // namespace

void TrackFront() {
  static bool tracking = false;
  if (tracking) return;
  tracking = true;
  // Toolkits tell activation by one or both of these: GTK 4 by the state only.
  Subscribe("object:state-changed:active", OnActiveChanged);
  Subscribe("window:activate", [](const AccessibleEvent& event) { Announced(event.source); });
  Subscribe("window:deactivate", [](const AccessibleEvent& event) { WindowDeactivated(event.source); });
  Subscribe("object:state-changed:focused", OnFocusChanged);
  OnApplicationGone(OnGone);
  OnObjectGone(OnWindowGone);
}

Front FindFront(const std::function<int32_t()>& focusedPid) {
  Known& known = State();

  // The newest candidate that is a window, and still active, is the front one.
  std::deque<Node> candidates = std::move(known.candidates);
  known.candidates.clear();
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (IsActiveWindow(*candidate)) {
      WindowActivated(*candidate);
      break;
    }
  }
  // A process that ended while another kept its connection open (a child
  // that inherited it) says nothing: it is looked at now and then.
  if (known.front && !known.application.empty() && Clock::now() - known.runChecked >= kRunCheckEvery) {
    known.runChecked = Clock::now();
    const int32_t pid = PidOf(known.application);
    if (pid != 0 && !ProcessRuns(pid)) {
      OnGone(known.application);  // it ended without a word
    }
  }
  const bool nothingTrusted = known.front && known.application.empty() &&
                              Clock::now() - known.nothingSince < kNothingInFrontTrusted;
  if (!known.front || (known.application.empty() && !nothingTrusted)) SearchFront(focusedPid);
  Front front;
  if (!known.front || known.application.empty()) return front;
  front.pid = PidOf(known.application);
  if (front.pid == 0) return Front();
  front.application = known.application;
  front.window = known.window;
  return front;
}

std::optional<std::string> NameOfFront(const Front& front) {
  if (front.application.empty()) return ProcessName(front.pid);
  Known& known = State();
  auto found = known.names.find(front.application);
  if (found != known.names.end()) return found->second;
  std::optional<std::string> name = ProcessName(front.pid);
  if (name) {
    MakeRoom(known.names, front.application);
    known.names.emplace(front.application, *name);
  }
  return name;
}

Front FrontOfProcess(int32_t pid) {
  Known& known = State();
  std::deque<Node> candidates = std::move(known.candidates);
  known.candidates.clear();
  // What the events told, when it is that process's.
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (PidOf(candidate->bus) == pid && IsActiveWindow(*candidate)) {
      WindowActivated(*candidate);
      break;
    }
  }
  if (!(known.front && !known.application.empty() && PidOf(known.application) == pid)) {
    if (known.withoutApplication == pid && Clock::now() - known.withoutSince < kNoApplicationTrusted) {
      return Front();
    }
    // The applications of the bus, by process; then that one's windows.
    std::optional<std::vector<std::string>> names = ApplicationsOnBus();
    if (!names) return Front();
    const std::string application = ApplicationOf(pid, *names);
    if (application.empty()) {
      if (CurrentBudget().Left().count() > 0) {
        known.withoutApplication = pid;
        known.withoutSince = Clock::now();
      }
      return Front();
    }
    Variant windows = AskProperty(RootOf(application), atspi::kAccessible, "ChildCount", "i");
    if (!windows) return Front();
    const Candidate candidate{application, g_variant_get_int32(windows.get())};
    Node window = ActiveWindowIn(candidate, 0, kWindowsFirst);
    if (window.empty() && candidate.windows > 0) {
      Variant first = Ask(RootOf(application), atspi::kAccessible, "GetChildAtIndex", g_variant_new("(i)", 0), "((so))");
      if (first) {
        Variant reference(g_variant_get_child_value(first.get(), 0));
        window = NodeOf(reference.get());
      }
    }
    if (window.empty()) return Front();
    WindowActivated(window);
  }
  Front front;
  front.pid = pid;
  front.application = known.application;
  front.window = known.window;
  return front;
}

std::string KnownFrontApplication() {
  const Known& known = State();
  return known.front ? known.application : std::string();
}

void ForgetFocus(const Front& front) { State().focus.erase(front.application); }

Node FocusedElement(const Front& front) {
  Known& known = State();
  auto found = known.focus.find(front.application);
  if (found != known.focus.end()) return found->second;
  if (!Answering(front.application)) return Node();
  Node focus = SearchFocus(front.window);
  if (!focus.empty()) {
    MakeRoom(known.focus, front.application);
    known.focus[front.application] = focus;
  }
  return focus;
}

}  // namespace linux_backend
}  // namespace selection
