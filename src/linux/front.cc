// The front application and its focus, from events, else from asking.
#include "linux/front.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linux/bus.h"
#include "linux/process.h"
#include "linux/requests.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {

namespace {

// "Nothing is in front", once learned, is trusted this long; then
// applications are asked again, in case one became active unannounced.
constexpr std::chrono::milliseconds kNothingInFrontTrusted{1000};

// Elements that became active kept for the next call to look at, newest first.
constexpr size_t kCandidates = 4;

// Windows of each application looked at before those of any application
// that has more: an application that claims a great many windows delays the
// others' only this much.
constexpr int kWindowsFirst = 64;

// Bounds of the walk for the focused element, for applications whose
// accessibility offers no Collection interface (the call's budget bounds it too).
constexpr int kWalkDepth = 32;

// What the events told. Never destroyed.
struct Known {
  bool front = false;  // whether `application` and `window` are known
  std::string application;  // "" for nothing in front
  Object<AtspiAccessible> window;
  // Elements that became active since, newest last, that may be windows:
  // whether they are is asked by the next call, not by the event's handler,
  // so that handling an event never waits on an application.
  std::deque<Object<AtspiAccessible>> candidates;
  Clock::time_point nothingSince;
  // The focused element of each application, as its last focus event (or
  // search) told.
  std::unordered_map<std::string, Object<AtspiAccessible>> focus;
  std::unordered_map<std::string, int32_t> pids;
};

Known& State() {
  static Known* known = new Known();
  return *known;
}

bool SameObject(AtspiAccessible* a, AtspiAccessible* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return ApplicationOf(a) == ApplicationOf(b) && a->parent.path != nullptr &&
         b->parent.path != nullptr && g_strcmp0(a->parent.path, b->parent.path) == 0;
}

// Whether `accessible` is a top-level window: a child of its application.
bool IsWindow(AtspiAccessible* accessible) {
  Object<AtspiAccessible> parent;
  if (!Request(accessible, [&](GError** error) {
        parent.reset(atspi_accessible_get_parent(accessible, error));
        FailIfNull(parent.get(), error);
      })) {
    return false;
  }
  AtspiRole role = ATSPI_ROLE_INVALID;
  return Request(parent.get(), [&](GError** error) { role = atspi_accessible_get_role(parent.get(), error); }) &&
         role == ATSPI_ROLE_APPLICATION;
}

template <typename Which>
void DropCandidates(Which which) {
  auto& candidates = State().candidates;
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                  [&](const Object<AtspiAccessible>& candidate) { return which(candidate.get()); }),
                   candidates.end());
}

void SetFront(std::string application, Object<AtspiAccessible> window) {
  Known& known = State();
  known.candidates.clear();
  known.front = true;
  known.application = std::move(application);
  known.window = std::move(window);
  known.nothingSince = Clock::now();
}

// What the application had focused stays: its focus event may come before
// the activation, or not at all when its focus did not move.
void WindowActivated(AtspiAccessible* window) { SetFront(ApplicationOf(window), Ref(window)); }

void WindowDeactivated(AtspiAccessible* window) {
  Known& known = State();
  DropCandidates([&](AtspiAccessible* candidate) { return SameObject(candidate, window); });
  if (known.front && SameObject(known.window.get(), window)) SetFront(std::string(), nullptr);
}

void OnActiveChanged(const AtspiEvent& event) {
  Known& known = State();
  if (event.detail1 == 0) {
    WindowDeactivated(event.source);
  } else if (!(known.front && SameObject(known.window.get(), event.source))) {
    if (known.candidates.size() == kCandidates) known.candidates.pop_front();
    known.candidates.push_back(Ref(event.source));
  }
}

void OnFocusChanged(const AtspiEvent& event) {
  Known& known = State();
  const std::string application = ApplicationOf(event.source);
  if (event.detail1 != 0) {
    known.focus[application] = Ref(event.source);
    // A window must be active after all: an application that starts may
    // activate its first one before it knows anyone listens for that.
    if (known.front && known.application.empty()) known.front = false;
    return;
  }
  auto found = known.focus.find(application);
  if (found != known.focus.end() && SameObject(found->second.get(), event.source)) {
    known.focus.erase(found);
  }
}

void OnGone(const std::string& application) {
  Known& known = State();
  if (application.empty()) {
    known.front = false;
    known.application.clear();
    known.window.reset();
    known.candidates.clear();
    known.focus.clear();
    known.pids.clear();
    return;
  }
  if (known.application == application) {
    known.front = false;
    known.application.clear();
    known.window.reset();
  }
  DropCandidates([&](AtspiAccessible* candidate) { return ApplicationOf(candidate) == application; });
  known.focus.erase(application);
  known.pids.erase(application);
}

int32_t PidOf(AtspiAccessible* accessible) {
  const std::string application = ApplicationOf(accessible);
  Known& known = State();
  auto found = known.pids.find(application);
  if (found != known.pids.end()) return found->second;
  guint pid = 0;
  if (!Request(accessible, [&](GError** error) { pid = atspi_accessible_get_process_id(accessible, error); })) {
    return 0;
  }
  known.pids[application] = static_cast<int32_t>(pid);
  return static_cast<int32_t>(pid);
}

bool IsActive(AtspiAccessible* window) {
  Object<AtspiStateSet> states = StatesOf(window);
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE);
}

struct Candidate {
  Object<AtspiAccessible> application;
  gint windows = 0;
};

// Looks at windows [from, to) of `candidate` for the active one.
Object<AtspiAccessible> ActiveWindowIn(Candidate& candidate, gint from, gint to) {
  AtspiAccessible* application = candidate.application.get();
  for (gint i = from; i < to && i < candidate.windows; ++i) {
    if (!Answering(ApplicationOf(application))) return nullptr;
    Object<AtspiAccessible> window;
    if (!Request(application, [&](GError** error) {
          window.reset(atspi_accessible_get_child_at_index(application, i, error));
        })) {
      if (CurrentBudget().Left().count() == 0) return nullptr;
      continue;
    }
    if (window && IsActive(window.get())) return window;
  }
  return nullptr;
}

// Asks the applications on the bus, one by one, which has the active
// window, passing over those that are not answering. Learns the answer as
// an event would have told it.
void SearchFront() {
  Object<AtspiAccessible> desktop = Desktop();
  gint count = 0;
  if (!Request(desktop.get(), [&](GError** error) { count = atspi_accessible_get_child_count(desktop.get(), error); })) {
    return;
  }
  std::vector<Candidate> candidates;
  for (gint i = 0; i < count; ++i) {
    Candidate candidate;
    if (!Request(desktop.get(), [&](GError** error) {
          candidate.application.reset(atspi_accessible_get_child_at_index(desktop.get(), i, error));
        })) {
      if (CurrentBudget().Left().count() == 0) return;
      continue;
    }
    AtspiAccessible* application = candidate.application.get();
    if (application == nullptr || !Answering(ApplicationOf(application))) continue;
    if (!Request(application, [&](GError** error) {
          candidate.windows = atspi_accessible_get_child_count(application, error);
        })) {
      continue;
    }
    candidates.push_back(std::move(candidate));
  }
  // First the first windows of each application, then the rest.
  for (int round = 0; round < 2; ++round) {
    const gint from = round == 0 ? 0 : kWindowsFirst;
    const gint to = round == 0 ? kWindowsFirst : G_MAXINT;
    for (Candidate& candidate : candidates) {
      if (candidate.windows <= from) continue;
      Object<AtspiAccessible> window = ActiveWindowIn(candidate, from, to);
      if (window) {
        WindowActivated(window.get());
        return;
      }
    }
  }
  if (CurrentBudget().Left().count() > 0) SetFront(std::string(), nullptr);
}

// Depth-first search for a focused descendant, within the call's budget.
Object<AtspiAccessible> WalkForFocus(AtspiAccessible* node, int depth) {
  if (depth > kWalkDepth) return nullptr;
  Object<AtspiStateSet> states = StatesOf(node);
  if (!states) return nullptr;
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) return Ref(node);
  // Descendants of an element that manages them are not children objects.
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;
  gint children = 0;
  if (!Request(node, [&](GError** error) { children = atspi_accessible_get_child_count(node, error); })) {
    return nullptr;
  }
  for (gint i = 0; i < children; ++i) {
    Object<AtspiAccessible> child;
    if (!Request(node, [&](GError** error) { child.reset(atspi_accessible_get_child_at_index(node, i, error)); })) {
      return nullptr;
    }
    if (!child) continue;
    Object<AtspiAccessible> found = WalkForFocus(child.get(), depth + 1);
    if (found) return found;
  }
  return nullptr;
}

// The focused descendant of `window`: one Collection query where the
// application offers it, else a walk.
Object<AtspiAccessible> SearchFocus(AtspiAccessible* window) {
  // Whether it offers the interface may take a request (GetInterfaces).
  Object<AtspiCollection> collection;
  Request(window, [&](GError**) { collection.reset(atspi_accessible_get_collection_iface(window)); });
  if (collection) {
    Array wanted(g_array_new(FALSE, FALSE, sizeof(AtspiStateType)));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted.get(), focused);
    Object<AtspiStateSet> states(atspi_state_set_new(wanted.get()));
    Object<AtspiMatchRule> rule(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    AccessibleArray matches;
    if (Request(window, [&](GError** error) {
          matches.reset(atspi_collection_get_matches(collection.get(), rule.get(),
                                                     ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error));
          FailIfNull(matches.get(), error);
        })) {
      if (matches->len == 0) return nullptr;
      return Ref(g_array_index(matches.get(), AtspiAccessible*, 0));
    }
    if (!Answering(ApplicationOf(window))) return nullptr;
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
  Subscribe("window:activate", [](const AtspiEvent& event) { WindowActivated(event.source); });
  Subscribe("window:deactivate", [](const AtspiEvent& event) { WindowDeactivated(event.source); });
  Subscribe("object:state-changed:focused", OnFocusChanged);
  OnApplicationGone(OnGone);
}

Front FindFront() {
  Known& known = State();

  // The newest candidate that is a window is the front one.
  std::deque<Object<AtspiAccessible>> candidates = std::move(known.candidates);
  known.candidates.clear();
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (IsWindow(candidate->get())) {
      WindowActivated(candidate->get());
      break;
    }
  }
  // A window libatspi let go of (its application said it is gone) is no
  // longer in front, whatever no event said: the applications are asked.
  if (known.front && known.window && ApplicationOf(known.window.get()).empty()) {
    known.front = false;
    known.application.clear();
    known.window.reset();
  }
  if (known.front && !known.application.empty()) {
    const int32_t pid = PidOf(known.window.get());
    if (pid != 0 && !ProcessRuns(pid)) {
      OnGone(known.application);  // it ended without a word
    }
  }
  const bool nothingTrusted = known.front && known.application.empty() &&
                              Clock::now() - known.nothingSince < kNothingInFrontTrusted;
  if (!known.front || (known.application.empty() && !nothingTrusted)) SearchFront();
  Front front;
  if (!known.front || known.application.empty()) return front;
  front.pid = PidOf(known.window.get());
  if (front.pid == 0) return Front();
  front.application = known.application;
  front.window = Ref(known.window.get());
  return front;
}

std::string KnownFrontApplication() {
  const Known& known = State();
  return known.front ? known.application : std::string();
}

void ForgetFocus(const Front& front) { State().focus.erase(front.application); }

Object<AtspiAccessible> FocusedElement(const Front& front) {
  Known& known = State();
  auto found = known.focus.find(front.application);
  if (found != known.focus.end()) return Ref(found->second.get());
  if (!Answering(front.application)) return nullptr;
  Object<AtspiAccessible> focus = SearchFocus(front.window.get());
  if (focus) known.focus[front.application] = Ref(focus.get());
  return focus;
}

}  // namespace linux_backend
}  // namespace selection
