// The session bus, the accessibility bus and libatspi's connection to it.
#include "linux/bus.h"

#include <dbus/dbus.h>
#include <gio/gio.h>
#include <sys/time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "linux/holders.h"
#include "linux/requests.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {

namespace {

// How long a ping may wait for its answer; the application stays unasked meanwhile.
constexpr int kPingTimeoutMs = 25000;

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
// At most this many registry names are kept; to hold them, at most this many
// times as many connections are made.
constexpr size_t kRegistryNames = 16;
constexpr long kConnectionsPerName = 4;

// One connection being made, on a thread of its own, since making one
// cannot be bounded otherwise: a bus daemon that does not answer holds it.
struct Attempt {
  std::string address;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;                   // guarded by lock
  Object<GDBusConnection> connection;  // guarded by lock; null when it failed
};

// Makes connections to one bus, one attempt at a time: an attempt that did
// not finish in time goes on, and the next call takes its connection.
class Connector {
 public:
  // A connection to the bus at `address` that does not end the process when
  // the bus goes away; null when none was made within `limit`.
  Object<GDBusConnection> Connect(const std::string& address, std::chrono::milliseconds limit) {
    if (!attempt_ || attempt_->address != address) Start(address);
    std::unique_lock<std::mutex> hold(attempt_->lock);
    if (!attempt_->finished.wait_for(hold, limit, [this] { return attempt_->done; })) {
      return Object<GDBusConnection>();
    }
    Object<GDBusConnection> connection = std::move(attempt_->connection);
    hold.unlock();
    attempt_.reset();
    return connection;
  }

 private:
  void Start(const std::string& address) {
    attempt_ = std::make_shared<Attempt>();
    attempt_->address = address;
    std::thread([attempt = attempt_] {
      Error error;
      Object<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
          attempt->address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, error.out()));
      if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
      std::lock_guard<std::mutex> hold(attempt->lock);
      attempt->connection = std::move(connection);
      attempt->done = true;
      attempt->finished.notify_all();
    }).detach();
  }

  std::shared_ptr<Attempt> attempt_;
};

// libatspi's start (atspi_init), which connects to the accessibility bus
// without a time limit, and the registration of the event listeners known by
// then, each of which waits up to 25 s for the bus daemon and the registry: on
// a thread of their own, while the backend thread waits for them within the
// call's bounds and touches nothing of libatspi until they have finished.
// libatspi's connection is on the default main context meanwhile, which the
// backend thread does not dispatch.
struct Listener {
  AtspiEventListener* listener;  // owned by the subscription that made it
  std::string type;
  bool registered = false;       // set by the start's thread
};

struct AtspiStart {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;  // guarded by lock
  int result = -1;    // guarded by lock: what atspi_init returned
  std::vector<Listener> listeners;  // the start's thread's until done
};

std::shared_ptr<AtspiStart> StartAtspi(std::vector<Listener> listeners) {
  auto start = std::make_shared<AtspiStart>();
  start->listeners = std::move(listeners);
  std::thread([start] {
    const int result = atspi_init();
    if (result == 0 || result == 1) {
      for (Listener& listener : start->listeners) {
        Error error;
        listener.registered =
            atspi_event_listener_register(listener.listener, listener.type.c_str(), error.out());
      }
    }
    std::lock_guard<std::mutex> hold(start->lock);
    start->result = result;
    start->done = true;
    start->finished.notify_all();
  }).detach();
  return start;
}

// Whether `start` finished within the running call's bounds; its result in `result`.
bool AwaitAtspi(AtspiStart& start, int* result) {
  std::unique_lock<std::mutex> hold(start.lock);
  if (!start.finished.wait_for(hold, CurrentBudget().Left(), [&] { return start.done; })) return false;
  *result = start.result;
  return true;
}

struct Subscription {
  uint64_t id;
  std::string type;
  EventHandler handler;
  AtspiEventListener* listener = nullptr;  // registered while connected, or being registered
};

// Everything this file keeps, backend thread only; never destroyed.
struct Buses {
  Connector sessionConnector;
  Object<GDBusConnection> session;
  // org.a11y.Status.IsEnabled as last read or told by the bus launcher's
  // PropertiesChanged, while `enabledKnown`; not known again once the bus
  // launcher changes hands or the session connection is made again.
  bool enabledKnown = false;
  bool enabled = false;
  Connector accessibilityConnector;
  // Our own connection to the accessibility bus: it tells when the bus goes
  // away and when an application leaves it, and carries pings.
  Object<GDBusConnection> watcher;
  guint nameOwnerChanged = 0;
  bool atspiStarted = false;
  std::shared_ptr<AtspiStart> atspiStarting;  // under way, not yet finished in a call's time
  bool atspiBroken = false;  // atspi_init failed: it is not tried again
  std::vector<std::unique_ptr<Subscription>> subscriptions;
  // Subscriptions ended while the start registered their listeners: they
  // are deregistered once it has finished.
  std::vector<std::unique_ptr<Subscription>> retired;
  // The unique names the registry had on this bus and the ones before.
  // libatspi keeps each as another name of the registry for good: an
  // application of a later bus that gets one of them would be read as the
  // registry. Connections of ours hold those names on the bus of now, where
  // they were not given out yet.
  std::vector<std::string> registryNames;
  std::vector<Object<GDBusConnection>> placeholders;
  // Every application record libatspi made, and a set of them to look up.
  std::vector<Object<AtspiApplication>> applications;
  std::unordered_set<AtspiApplication*> kept;
  // The connection of each application record last moved to our context.
  std::unordered_map<AtspiApplication*, DBusConnection*> attached;
  std::vector<std::function<void(const std::string&)>> goneHandlers;
};

Buses& State() {
  static Buses* buses = new Buses();
  return *buses;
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

void OnStatusChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, gpointer) {
  Buses& buses = State();
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  Variant changed(g_variant_get_child_value(parameters, 1));
  Variant invalidated(g_variant_get_child_value(parameters, 2));
  gboolean value = FALSE;
  if (g_variant_lookup(changed.get(), "IsEnabled", "b", &value)) {
    buses.enabled = value;
  } else {
    const gchar** names = g_variant_get_strv(invalidated.get(), nullptr);
    for (const gchar** name = names; name != nullptr && *name != nullptr; ++name) {
      if (g_strcmp0(*name, "IsEnabled") == 0) buses.enabledKnown = false;
    }
    g_free(names);
  }
}

// The bus launcher changed hands: when a new one is there, its bus is
// connected to at once rather than at the next call, so that this process
// gets its names on that bus before applications take those it must hold.
void OnLauncherChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
  State().enabledKnown = false;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
  if (newOwner != nullptr && newOwner[0] != '\0') Queue([] { ConnectAccessibilityBus(); });
}

// Follows IsEnabled on `session` from the bus launcher's signals, so that
// reading it costs no request. The subscriptions go with the connection.
void WatchToolkitAccessibility(GDBusConnection* session) {
  g_dbus_connection_signal_subscribe(session, "org.a11y.Bus", "org.freedesktop.DBus.Properties",
                                     "PropertiesChanged", "/org/a11y/bus", "org.a11y.Status",
                                     G_DBUS_SIGNAL_FLAGS_NONE, OnStatusChanged, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(session, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                     "NameOwnerChanged", "/org/freedesktop/DBus", "org.a11y.Bus",
                                     G_DBUS_SIGNAL_FLAGS_NONE, OnLauncherChanged, nullptr, nullptr);
}

// A private session-bus connection, made again if it closed; null when there
// is none. Not GLib's shared one, which ends the process when the bus goes.
GDBusConnection* SessionBus() {
  Buses& buses = State();
  if (buses.session && g_dbus_connection_is_closed(buses.session.get())) buses.session.reset();
  if (buses.session) return buses.session.get();
  const std::string address = SessionBusAddress();
  if (address.empty()) return nullptr;
  buses.session = buses.sessionConnector.Connect(address, CurrentBudget().Left());
  buses.enabledKnown = false;
  if (buses.session) WatchToolkitAccessibility(buses.session.get());
  return buses.session.get();
}

// A call on the session bus's org.a11y.Bus object, within the running call's
// bounds; null on failure. It never starts the bus launcher: an
// accessibility bus nobody started is none.
Variant CallA11yBus(const char* interface, const char* method, GVariant* parameters,
                    const char* replyType) {
  Variant sunk(parameters != nullptr ? g_variant_ref_sink(parameters) : nullptr);
  GDBusConnection* bus = SessionBus();
  const std::chrono::milliseconds timeout = CurrentBudget().Take();
  if (bus == nullptr || timeout.count() <= 0) return Variant();
  Error error;
  return Variant(g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", interface, method, sunk.get(),
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<gint>(timeout.count()), nullptr, error.out()));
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

// libatspi subscribes its connection to every application's children and
// property changes, for caches this backend does not use; and every such
// event that names an object it has not seen makes it keep one more object
// for as long as that application lives (a flood of them grows the host
// without bound). Those two subscriptions are dropped; the daemon then does
// not even send them. No reply is awaited.
void DropUnusedSubscriptions() {
  static const char* const kUnused[] = {
      "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
      "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
  };
  DBusConnection* connection = atspi_get_a11y_bus();
  if (connection == nullptr) return;
  for (const char* rule : kUnused) dbus_bus_remove_match(connection, rule, nullptr);
}

void OnEvent(AtspiEvent* event, void* data) {
  Event held(event);  // handed over to us
  if (event == nullptr || event->source == nullptr) return;
  KeepApplication(event->source->parent.app);
  // The registry itself sends none of the events followed here; one that
  // seems to come from it comes from an application libatspi misnamed.
  if (ApplicationOf(event->source) == kRegistry) return;
  HeardFrom(ApplicationOf(event->source));
  static_cast<Subscription*>(data)->handler(*event);
}

void Register(Subscription& subscription) {
  subscription.listener = atspi_event_listener_new(OnEvent, &subscription, nullptr);
  Error error;
  if (!atspi_event_listener_register(subscription.listener, subscription.type.c_str(),
                                     error.out())) {
    g_object_unref(subscription.listener);
    subscription.listener = nullptr;
  }
}

// Whether the accessibility bus's daemon answers now, within the running
// call's bounds. libatspi registers a listener with calls to the daemon that
// wait for it up to 25 s each (libdbus's default, beyond any call's bounds),
// so a listener is registered only just after the daemon was heard.
bool DaemonAnswers() {
  GDBusConnection* watcher = State().watcher.get();
  const std::chrono::milliseconds timeout = CurrentBudget().Take();
  if (watcher == nullptr || timeout.count() <= 0) return false;
  Error error;
  Variant reply(g_dbus_connection_call_sync(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()),
                                            nullptr, error.out()));
  return static_cast<bool>(reply);
}

// Registers the listeners not registered yet, while the daemon answers; the
// others wait for a later call.
void RegisterPending() {
  for (auto& subscription : State().subscriptions) {
    if (subscription->listener != nullptr) continue;
    if (!DaemonAnswers()) return;
    Register(*subscription);
  }
}

void Deregister(Subscription& subscription) {
  if (subscription.listener == nullptr) return;
  Error error;
  atspi_event_listener_deregister(subscription.listener, subscription.type.c_str(), error.out());
  g_object_unref(subscription.listener);
  subscription.listener = nullptr;
}

void Gone(const std::string& application) {
  ForgetApplication(application);
  for (auto& handler : State().goneHandlers) handler(application);
}


void NoteRegistryName(const std::string& name) {
  auto& names = State().registryNames;
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  if (names.size() == kRegistryNames) names.erase(names.begin());
  names.push_back(name);
}

// The serial of a unique name the bus daemon gave out (":1.7" is 7), its
// prefix (":1.") in `prefix`; -1 for another kind of name.
long Serial(const std::string& name, std::string* prefix) {
  const size_t dot = name.rfind('.');
  if (name.empty() || name[0] != ':' || dot == std::string::npos || dot + 1 >= name.size()) return -1;
  char* end = nullptr;
  const long serial = std::strtol(name.c_str() + dot + 1, &end, 10);
  if (*end != '\0') return -1;
  *prefix = name.substr(0, dot + 1);
  return serial;
}

// Holds, on the bus at `address`, the registry names of earlier buses that
// this one has not given out yet, by making connections until each is ours
// (within the running call's bounds).
void HoldRegistryNames(const std::string& address) {
  Buses& buses = State();
  buses.placeholders.clear();
  std::string prefix;
  long next = Serial(g_dbus_connection_get_unique_name(buses.watcher.get()), &prefix) + 1;
  if (next <= 0) return;
  long last = -1;
  for (const std::string& name : buses.registryNames) {
    std::string itsPrefix;
    const long serial = Serial(name, &itsPrefix);
    if (itsPrefix == prefix) last = std::max(last, serial);
  }
  if (last - next >= static_cast<long>(kRegistryNames) * kConnectionsPerName) return;
  while (next <= last) {
    Object<GDBusConnection> connection = buses.accessibilityConnector.Connect(address, CurrentBudget().Left());
    if (!connection) return;
    const std::string name = g_dbus_connection_get_unique_name(connection.get());
    std::string itsPrefix;
    next = Serial(name, &itsPrefix) + 1;
    if (next <= 0) return;
    if (std::find(buses.registryNames.begin(), buses.registryNames.end(), name) != buses.registryNames.end()) {
      buses.placeholders.push_back(std::move(connection));
    }
  }
}

// The registry's unique name on the bus `watcher` is connected to.
void AskRegistryName(GDBusConnection* watcher) {
  const std::chrono::milliseconds timeout = CurrentBudget().Take();
  if (timeout.count() <= 0) return;
  Error error;
  Variant reply(g_dbus_connection_call_sync(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner",
                                            g_variant_new("(s)", kRegistry), G_VARIANT_TYPE("(s)"),
                                            G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()),
                                            nullptr, error.out()));
  if (!reply) return;
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  if (owner != nullptr) NoteRegistryName(owner);
}

void OnNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  if (name != nullptr && name[0] == ':' && newOwner != nullptr && newOwner[0] == '\0') {
    Gone(name);
  }
  if (g_strcmp0(name, kRegistry) == 0 && newOwner != nullptr && newOwner[0] != '\0') {
    NoteRegistryName(newOwner);
  }
}

// The accessibility bus went away: everything made over it is let go and
// libatspi is stopped, to start again over the next bus.
void Disconnect() {
  Buses& buses = State();
  Gone(std::string());
  for (auto& subscription : buses.subscriptions) Deregister(*subscription);
  if (buses.nameOwnerChanged != 0) {
    g_dbus_connection_signal_unsubscribe(buses.watcher.get(), buses.nameOwnerChanged);
    buses.nameOwnerChanged = 0;
  }
  buses.watcher.reset();
  buses.placeholders.clear();
  if (buses.atspiStarted) {
    // The applications libatspi lists on its desktop, and the registry's own
    // record, are kept too; then every record lets go of the old bus. The
    // registry's is let go by atspi_exit, which still needs the desktop it holds.
    Object<AtspiAccessible> desktop(atspi_get_desktop(0));
    AtspiApplication* registry = nullptr;
    if (desktop) {
      registry = desktop->parent.app;
      KeepApplication(registry);
      for (guint i = 0; desktop->children != nullptr && i < desktop->children->len; ++i) {
        auto* child = static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i));
        if (child != nullptr) KeepApplication(child->parent.app);
      }
    }
    desktop.reset();
    for (auto& application : buses.applications) {
      if (application.get() != registry) g_object_run_dispose(G_OBJECT(application.get()));
    }
    atspi_exit();
  }
  buses.atspiStarted = false;
}

// Makes a record that libatspi let go of (disposed) new again, as libatspi
// makes one, over the bus it now has.
void Renew(AtspiApplication* application) {
  if (application->hash == nullptr) {
    application->hash = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
  }
  if (application->bus == nullptr) application->bus = dbus_connection_ref(atspi_get_a11y_bus());
  application->cache = ATSPI_CACHE_UNDEFINED;
  g_clear_pointer(&application->toolkit_name, g_free);
  g_clear_pointer(&application->toolkit_version, g_free);
  g_clear_pointer(&application->atspi_version, g_free);
  gettimeofday(&application->time_added, nullptr);
}

}  // namespace

bool ConnectAccessibilityBus() {
  Buses& buses = State();
  if (buses.atspiStarted) {
    if (!g_dbus_connection_is_closed(buses.watcher.get())) {
      RegisterPending();
      return true;
    }
    Disconnect();
  }
  if (buses.atspiBroken) return false;
  if (!buses.atspiStarting) {
    const std::string address = A11yBusAddress();
    if (address.empty()) return false;
    buses.watcher = buses.accessibilityConnector.Connect(address, CurrentBudget().Left());
    if (!buses.watcher) return false;
    HoldRegistryNames(address);
    // The bus answered just now: libatspi connects to it in turn, and
    // registers the listeners of the subscriptions made so far.
    std::vector<Listener> listeners;
    for (auto& subscription : buses.subscriptions) {
      subscription->listener = atspi_event_listener_new(OnEvent, subscription.get(), nullptr);
      listeners.push_back(Listener{subscription->listener, subscription->type});
    }
    buses.atspiStarting = StartAtspi(std::move(listeners));
  }
  int started = -1;
  if (!AwaitAtspi(*buses.atspiStarting, &started)) return false;  // a later call looks again
  const std::shared_ptr<AtspiStart> start = std::move(buses.atspiStarting);
  for (const Listener& listener : start->listeners) {
    if (listener.registered) continue;
    for (auto& subscription : buses.subscriptions) {
      if (subscription->listener != listener.listener) continue;
      g_object_unref(subscription->listener);
      subscription->listener = nullptr;  // registered later, while the daemon answers
    }
    for (auto& subscription : buses.retired) {
      if (subscription->listener != listener.listener) continue;
      g_object_unref(subscription->listener);
      subscription->listener = nullptr;
    }
  }
  if (started != 0 && started != 1) {
    for (auto* list : {&buses.subscriptions, &buses.retired}) {
      for (auto& subscription : *list) {
        if (subscription->listener != nullptr) g_object_unref(subscription->listener);
        subscription->listener = nullptr;
      }
    }
    buses.retired.clear();
    buses.atspiBroken = true;
    buses.watcher.reset();
    return false;
  }
  // libatspi attaches its connection to the default main context, which a
  // host such as Electron dispatches on its own thread: it moves to ours.
  // libatspi moves it only when the context changes, which after a restart
  // it does not: the connection goes by a context nobody dispatches first.
  {
    MainContext transit(g_main_context_new());
    atspi_set_main_context(transit.get());
    atspi_set_main_context(BackendContext());
  }
  for (auto& application : buses.applications) Renew(application.get());
  DropUnusedSubscriptions();
  buses.atspiStarted = true;
  for (auto& subscription : buses.retired) Deregister(*subscription);
  buses.retired.clear();
  buses.nameOwnerChanged = g_dbus_connection_signal_subscribe(
      buses.watcher.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnNameOwnerChanged, nullptr,
      nullptr);
  AskRegistryName(buses.watcher.get());
  RegisterPending();
  return true;
}

bool ToolkitAccessibilityEnabled() {
  Buses& buses = State();
  // The session connection first: made again, it knows nothing.
  if (SessionBus() != nullptr && buses.enabledKnown) return buses.enabled;
  // What it was when last read, when it cannot be read now for want of time;
  // false when there is no session bus or no bus launcher on it.
  const bool timeLeft = CurrentBudget().Left().count() > 0;
  Variant reply = CallA11yBus("org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)");
  if (!reply) {
    if (timeLeft) buses.enabled = false;
    return buses.enabled;
  }
  Variant value;
  {
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    value.reset(inner);
  }
  buses.enabled = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                  g_variant_get_boolean(value.get());
  // Told from now on by signals, subscribed to before this was read.
  buses.enabledKnown = true;
  return buses.enabled;
}

bool EnableToolkitAccessibility() {
  Variant reply = CallA11yBus(
      "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), "()");
  // Read again rather than wait for the signal.
  State().enabledKnown = false;
  return static_cast<bool>(reply);
}

Object<AtspiAccessible> Desktop() {
  const auto left = CurrentBudget().Left();
  if (left.count() <= 0) return nullptr;
  atspi_set_timeout(static_cast<gint>(std::min(left, kRequestTimeout).count()), -1);
  return Object<AtspiAccessible>(atspi_get_desktop(0));
}

bool RegistryAnswers() {
  Object<AtspiAccessible> desktop = Desktop();
  return Request(desktop.get(),
                 [&](GError** error) { atspi_accessible_get_child_count(desktop.get(), error); });
}

uint64_t Subscribe(const char* type, EventHandler handler) {
  static uint64_t next = 1;
  Buses& buses = State();
  buses.subscriptions.push_back(std::unique_ptr<Subscription>(new Subscription{next++, type, std::move(handler)}));
  if (buses.atspiStarted) RegisterPending();
  return buses.subscriptions.back()->id;
}

void Unsubscribe(uint64_t id) {
  auto& subscriptions = State().subscriptions;
  auto found = std::find_if(subscriptions.begin(), subscriptions.end(),
                            [&](const std::unique_ptr<Subscription>& subscription) { return subscription->id == id; });
  if (found == subscriptions.end()) return;
  if (State().atspiStarting && (*found)->listener != nullptr) {
    State().retired.push_back(std::move(*found));
  } else {
    Deregister(**found);
  }
  subscriptions.erase(found);
}

void KeepApplication(AtspiApplication* application) {
  Buses& buses = State();
  if (application == nullptr || !buses.kept.insert(application).second) return;
  buses.applications.push_back(Ref(application));
}

void AttachApplication(AtspiApplication* application) {
  if (application == nullptr || application->bus == nullptr) return;
  DBusConnection*& attached = State().attached[application];
  if (attached == application->bus) return;
  atspi_dbus_connection_setup_with_g_main(application->bus, BackendContext());
  attached = application->bus;
}

void OnApplicationGone(std::function<void(const std::string&)> handler) {
  State().goneHandlers.push_back(std::move(handler));
}

void PingApplication(const std::string& application, std::function<void(bool)> done) {
  GDBusConnection* watcher = State().watcher.get();
  if (watcher == nullptr || application.empty()) {
    done(false);
    return;
  }
  using Done = std::function<void(bool)>;
  g_dbus_connection_call(
      watcher, application.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kPingTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        Error error;
        Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        (*callback)(static_cast<bool>(reply));
      },
      new Done(std::move(done)));
}

}  // namespace linux_backend
}  // namespace selection
