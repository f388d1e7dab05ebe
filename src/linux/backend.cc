// The Linux backend: the same nine answers as the macOS backend, read through
// the Linux accessibility API (AT-SPI2, libatspi) and /proc.
//
// - The front application is the one whose window has ATSPI_STATE_ACTIVE.
// - The selection is read from that window's focused descendant through its
//   Text interface; editability is its ATSPI_STATE_EDITABLE.
// - Accessibility counts as permitted when the accessibility bus answers and
//   toolkit accessibility is on (org.a11y.Status.IsEnabled on the session bus).
// - Input Monitoring has no counterpart under X11: always "authorized".
//
// Threads. libatspi is not thread-safe (one connection, shared caches and
// object tables, no locks of its own), while the host runs backend calls on
// several worker-pool threads at once. Every piece of AT-SPI work, and the
// session-bus queries that go with it, therefore runs under one mutex
// (AtspiLock below); a call holds it for the whole of one answer.
//
// Time. Every AT-SPI method call is bounded by atspi_set_timeout (kCallTimeoutMs),
// and every session-bus call by the same bound, so that an application that
// does not answer makes a call fail instead of holding a worker forever.
//
// Ownership. Every GObject, GError, GVariant, GArray and g_free'd value sits
// in one of the holders below, released once on every path.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "backend.h"

namespace selection {
namespace impl {

namespace {

const std::string kAuthorized = "authorized";

// The bound on each AT-SPI and session-bus call, in milliseconds.
constexpr int kCallTimeoutMs = 1000;

// Bounds of the fallback walk for the focused element, for applications
// whose accessibility offers no Collection interface.
constexpr int kWalkDepth = 32;
constexpr int kWalkNodes = 4000;

// Windows looked at per application when looking for the active one.
constexpr int kMaxWindows = 64;

// ---- Holders

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Object = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using Chars = std::unique_ptr<gchar, GFree>;
using Range = std::unique_ptr<AtspiRange, GFree>;

struct VariantUnref {
  void operator()(GVariant* variant) const {
    if (variant != nullptr) g_variant_unref(variant);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// An array of owned accessibles, as atspi_collection_get_matches hands out.
struct AccessibleArrayFree {
  void operator()(GArray* array) const {
    if (array == nullptr) return;
    for (guint i = 0; i < array->len; ++i) {
      AtspiAccessible* accessible = g_array_index(array, AtspiAccessible*, i);
      if (accessible != nullptr) g_object_unref(accessible);
    }
    g_array_free(array, TRUE);
  }
};
using AccessibleArray = std::unique_ptr<GArray, AccessibleArrayFree>;

struct GArrayFree {
  void operator()(GArray* array) const {
    if (array != nullptr) g_array_free(array, TRUE);
  }
};
using Array = std::unique_ptr<GArray, GArrayFree>;

// A GError out-parameter, freed when the holder goes.
class Error {
 public:
  Error() = default;
  ~Error() { clear(); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  // Frees what is held and hands out the empty slot.
  GError** out() {
    clear();
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  void clear() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

// ---- The one lock and the connection state it guards

std::mutex& AtspiLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: workers may outlive exit
  return *lock;
}

// All guarded by AtspiLock.
enum class AtspiState { kNotStarted, kReady, kBroken };
AtspiState atspiState = AtspiState::kNotStarted;
// The private main context handed to libatspi, which keeps using it: it
// lives as long as the process, like libatspi's own connection.
GMainContext* atspiContext = nullptr;

// The session-bus connection, kept between calls and replaced once closed.
// Its holder is never destroyed, so that no exit-time destructor races a
// worker still running.
Object<GDBusConnection>& SessionBusHolder() {
  static Object<GDBusConnection>* holder = new Object<GDBusConnection>();
  return *holder;
}

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the bus socket
// in XDG_RUNTIME_DIR; empty when there is neither. Never autolaunches a bus.
std::string SessionBusAddress() {
  const char* fromEnvironment = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::string();
  const std::string socket = std::string(runtime) + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return std::string();
  Chars escaped(g_dbus_address_escape_value(socket.c_str()));
  return std::string("unix:path=") + escaped.get();
}

// A private connection to the bus at `address` that does not end the process
// when the bus goes away; null when none can be made.
Object<GDBusConnection> ConnectToBus(const std::string& address) {
  Error error;
  Object<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

// A private session-bus connection, made again if it closed; null when there
// is no session bus. Not the shared singleton, which would end the process
// when the bus goes away.
GDBusConnection* SessionBus() {
  Object<GDBusConnection>& held = SessionBusHolder();
  if (held && g_dbus_connection_is_closed(held.get())) held.reset();
  if (held) return held.get();
  const std::string address = SessionBusAddress();
  if (address.empty()) return nullptr;
  held = ConnectToBus(address);
  return held.get();
}

// A call on the org.a11y.Bus object of the session bus; null on failure. It
// never starts the bus launcher: an accessibility bus nobody started is none.
Variant CallA11yBus(const char* interface, const char* method, GVariant* parameters,
                    const char* replyType) {
  GVariant* floating = parameters;  // consumed by the call, or sunk here
  GDBusConnection* bus = SessionBus();
  if (bus == nullptr) {
    if (floating != nullptr) g_variant_unref(g_variant_ref_sink(floating));
    return Variant();
  }
  Error error;
  return Variant(g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", interface, method, floating,
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
      error.out()));
}

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, else what the session
// bus's org.a11y.Bus says; empty when neither has one.
std::string A11yBusAddress() {
  const char* fromEnvironment = g_getenv("AT_SPI_BUS_ADDRESS");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  Variant reply = CallA11yBus("org.a11y.Bus", "GetAddress", nullptr, "(s)");
  if (!reply) return std::string();
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return address != nullptr ? address : std::string();
}

// Whether a connection to the accessibility bus can be made now. Tested
// before atspi_init, which can be made only once per process and would leave
// libatspi unusable (and aborting on use) if it found no bus.
bool A11yBusReachable() {
  const std::string address = A11yBusAddress();
  if (address.empty()) return false;
  Object<GDBusConnection> connection = ConnectToBus(address);
  if (!connection) return false;
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return true;
}

// Starts libatspi once the accessibility bus is there; true when it is ready.
// Caller holds AtspiLock.
bool EnsureAtspi() {
  if (atspiState == AtspiState::kReady) return true;
  if (atspiState == AtspiState::kBroken) return false;
  if (!A11yBusReachable()) return false;  // try again on a later call
  atspi_set_timeout(kCallTimeoutMs, -1);  // -1: no grace period for starting applications
  const int started = atspi_init();
  if (started != 0 && started != 1) {
    atspiState = AtspiState::kBroken;  // libatspi cannot be started again in this process
    return false;
  }
  // libatspi attaches its connection to the default main context, which a
  // host such as Electron dispatches on its own thread. Move it to a private
  // context that is dispatched only under AtspiLock (DrainEvents).
  atspiContext = g_main_context_new();
  atspi_set_main_context(atspiContext);
  atspiState = AtspiState::kReady;
  return true;
}

// Dispatches what arrived on the accessibility bus since the last call, so
// that it does not pile up. Caller holds AtspiLock.
void DrainEvents() {
  for (int i = 0; i < 1000 && g_main_context_iteration(atspiContext, FALSE); ++i) {
  }
}

// Whether toolkit accessibility is on. Caller holds AtspiLock.
bool ToolkitAccessibilityOn() {
  Variant reply = CallA11yBus("org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)");
  if (!reply) return false;
  Variant value;
  {
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    value.reset(inner);
  }
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value.get());
}

// Whether the accessibility registry answers. Caller holds AtspiLock, with
// libatspi ready.
bool RegistryAnswers() {
  Object<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return false;
  Error error;
  atspi_accessible_get_child_count(desktop.get(), error.out());
  return !error;
}

bool HasState(AtspiAccessible* accessible, AtspiStateType state) {
  Object<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  return states && atspi_state_set_contains(states.get(), state);
}

// The application whose window is active, with that window.
struct Front {
  Object<AtspiAccessible> application;
  Object<AtspiAccessible> window;
  int32_t pid = 0;
};

// Caller holds AtspiLock, with libatspi ready. An application that fails to
// answer is passed over after its first failed call.
Front FindFront() {
  Front front;
  Object<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return front;
  Error error;
  const gint applications = atspi_accessible_get_child_count(desktop.get(), error.out());
  if (error) return front;
  for (gint i = 0; i < applications; ++i) {
    Object<AtspiAccessible> application(
        atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
    if (error || !application) continue;
    const gint windows = atspi_accessible_get_child_count(application.get(), error.out());
    if (error) continue;
    for (gint j = 0; j < windows && j < kMaxWindows; ++j) {
      Object<AtspiAccessible> window(
          atspi_accessible_get_child_at_index(application.get(), j, error.out()));
      if (error) break;
      if (!window || !HasState(window.get(), ATSPI_STATE_ACTIVE)) continue;
      const guint pid = atspi_accessible_get_process_id(application.get(), error.out());
      if (error || pid == 0) break;
      front.application = std::move(application);
      front.window = std::move(window);
      front.pid = static_cast<int32_t>(pid);
      return front;
    }
  }
  return front;
}

// Depth-first search for a focused descendant, within the walk bounds.
Object<AtspiAccessible> WalkForFocus(AtspiAccessible* node, int depth, int* budget) {
  if (depth > kWalkDepth || --*budget < 0) return Object<AtspiAccessible>();
  Object<AtspiStateSet> states(atspi_accessible_get_state_set(node));
  if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
    return Object<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(node)));
  }
  // Descendants of an element that manages them are not children objects.
  if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
    return Object<AtspiAccessible>();
  }
  Error error;
  const gint children = atspi_accessible_get_child_count(node, error.out());
  if (error) return Object<AtspiAccessible>();
  for (gint i = 0; i < children; ++i) {
    Object<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, error.out()));
    if (error) return Object<AtspiAccessible>();
    if (!child) continue;
    Object<AtspiAccessible> found = WalkForFocus(child.get(), depth + 1, budget);
    if (found) return found;
  }
  return Object<AtspiAccessible>();
}

// The focused descendant of `window`: one Collection query where the
// application offers it, else a bounded walk. Null when there is none.
Object<AtspiAccessible> FocusedElement(AtspiAccessible* window) {
  Object<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
  if (collection) {
    Array wanted(g_array_new(FALSE, FALSE, sizeof(AtspiStateType)));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted.get(), focused);
    Object<AtspiStateSet> states(atspi_state_set_new(wanted.get()));
    Object<AtspiMatchRule> rule(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    Error error;
    AccessibleArray matches(atspi_collection_get_matches(
        collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE,
        error.out()));
    if (!error && matches) {
      if (matches->len == 0) return Object<AtspiAccessible>();
      AtspiAccessible* first = g_array_index(matches.get(), AtspiAccessible*, 0);
      if (first != nullptr) {
        return Object<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(first)));
      }
    }
  }
  int budget = kWalkNodes;
  return WalkForFocus(window, 0, &budget);
}

// The selected text of `element`, several selections joined with "\n";
// throws when it cannot be read. A password field's text is never read.
std::string SelectedText(AtspiAccessible* element) {
  Error error;
  const AtspiRole role = atspi_accessible_get_role(element, error.out());
  if (error) throw RuntimeException("no valid selection");
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return std::string();

  Object<AtspiText> text(atspi_accessible_get_text_iface(element));
  if (!text) throw RuntimeException("no valid selection");
  const gint count = atspi_text_get_n_selections(text.get(), error.out());
  if (error) throw RuntimeException("no valid selection");

  std::string joined;
  for (gint i = 0; i < count; ++i) {
    Range range(atspi_text_get_selection(text.get(), i, error.out()));
    if (error || !range) throw RuntimeException("no valid selection");
    std::string part;
    if (range->start_offset < range->end_offset) {
      Chars piece(atspi_text_get_text(text.get(), range->start_offset, range->end_offset,
                                      error.out()));
      if (error) throw RuntimeException("no valid selection");
      if (piece) part = piece.get();
    }
    if (i > 0) joined += '\n';
    joined += part;
  }
  return joined;
}

bool ProcessExists(int32_t pid) {
  if (pid <= 0) return false;
  return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// The front application's process id, 0 for none. Caller holds AtspiLock.
int32_t LockedFrontProcessID() {
  if (!EnsureAtspi()) return 0;
  DrainEvents();
  return FindFront().pid;
}

bool LockedAccessibilityPermitted() {
  if (!EnsureAtspi()) return false;
  return ToolkitAccessibilityOn() && RegistryAnswers();
}

}  // namespace

void Initialize() {}

// The Linux desktop keeps no record that waits for a run loop.
void RefreshFrontApplication() {}

// ---- Front application

int32_t GetFrontProcessID() {
  std::lock_guard<std::mutex> hold(AtspiLock());
  return LockedFrontProcessID();
}

// The file name of the process's executable (its /proc exe link), else its
// command name; absent when there is no such process.
std::optional<std::string> GetProcessName(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string directory = "/proc/" + std::to_string(pid);
  std::string target(4096, '\0');
  const ssize_t length = readlink((directory + "/exe").c_str(), &target[0], target.size());
  if (length > 0 && static_cast<size_t>(length) < target.size()) {
    target.resize(static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      target.resize(target.size() - deleted.size());
    }
    const size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!name.empty()) return name;
  }
  std::ifstream comm(directory + "/comm");
  std::string name;
  if (comm && std::getline(comm, name)) return name;
  return std::nullopt;
}

std::optional<std::string> GetBundleIdentifier(int32_t) { return std::nullopt; }

std::string GetFrontApplicationName() {
  return GetProcessName(GetFrontProcessID()).value_or(std::string());
}

std::string GetFrontApplicationPosition() {
  return ProcessExists(GetFrontProcessID()) ? "1,1" : "0,0";
}

std::string GetFrontApplicationCursorType() { return "arrow"; }

// ---- Permissions: nothing is ever shown or opened, so `prompt` changes nothing.

bool CheckAccessibilityPermissions(bool) {
  std::lock_guard<std::mutex> hold(AtspiLock());
  return LockedAccessibilityPermitted();
}

std::string CheckInputMonitoringPermissions() { return kAuthorized; }

std::string AskForInputMonitoringAccess() { return kAuthorized; }

// ---- The whole selection

Selection GetSelection() {
  std::lock_guard<std::mutex> hold(AtspiLock());
  if (!EnsureAtspi()) throw RuntimeException("no front process");
  DrainEvents();
  Front front = FindFront();
  if (front.pid == 0) throw RuntimeException("no front process");
  if (!LockedAccessibilityPermitted()) throw RuntimeException("permission not enabled");

  const int32_t pid = front.pid;
  Selection selection;
  try {
    Object<AtspiAccessible> element = FocusedElement(front.window.get());
    if (!element) throw RuntimeException("no focused element");
    selection.text = SelectedText(element.get());
    Object<AtspiStateSet> states(atspi_accessible_get_state_set(element.get()));
    if (!states) throw RuntimeException("no state set");
    selection.editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
    ApplicationInfo application;
    application.pid = pid;
    application.name = GetProcessName(pid);
    selection.application = std::move(application);
  } catch (const RuntimeException&) {
    throw NoValidSelection(pid);
  }
  return selection;
}

std::string HasTextSelected() { return "0"; }

}  // namespace impl
}  // namespace selection
