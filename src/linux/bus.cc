// The session bus and the accessibility bus, over GDBus.
#include "linux/bus.h"
#include "linux/connections.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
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

  // Starts connecting to the bus at `address`, unless that is under way.
  void Begin(const std::string& address) {
    if (!attempt_ || attempt_->address != address) Start(address);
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

struct Subscription {
  uint64_t id;
  std::string type;
  EventHandler handler;
  // Its signal's interface, member and first argument ("" for any).
  std::string interface;
  std::string member;
  std::string detail;
  guint signal = 0;  // subscribed on the connection of now, while not 0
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
  // The connection to the accessibility bus: events, pings, the registry's
  // registrations and word of applications leaving it (requests go over
  // connections of their own, connections.h).
  Object<GDBusConnection> accessibility;
  std::string accessibilityAddress;  // where it was made to
  std::vector<std::unique_ptr<Subscription>> subscriptions;
  std::unordered_map<std::string, int> registered;  // subscriptions of each event type
  std::vector<std::function<void(const std::string&)>> goneHandlers;
  std::vector<std::function<void(const Node&)>> objectGoneHandlers;
  std::vector<std::function<void()>> accessibilityHandlers;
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
  bool told = false;
  if (g_variant_lookup(changed.get(), "IsEnabled", "b", &value)) {
    told = buses.enabled != static_cast<bool>(value) || !buses.enabledKnown;
    buses.enabled = value;
  } else {
    const gchar** names = g_variant_get_strv(invalidated.get(), nullptr);
    for (const gchar** name = names; name != nullptr && *name != nullptr; ++name) {
      if (g_strcmp0(*name, "IsEnabled") == 0) {
        buses.enabledKnown = false;
        told = true;
      }
    }
    g_free(names);
  }
  if (told) {
    for (auto& handler : buses.accessibilityHandlers) handler();
  }
}

// The bus launcher changed hands: when a new one is there, its bus is
// connected to at once rather than at the next call, so that this process
// gets its names on that bus before applications take those it must hold.
void OnLauncherChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
  State().enabledKnown = false;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
  if (newOwner != nullptr && newOwner[0] != '\0') Queue([] { ConnectAccessibilityBus(); });
  for (auto& handler : State().accessibilityHandlers) handler();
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

// "state-changed" as D-Bus names it: "StateChanged".
std::string CamelCase(const std::string& name) {
  std::string out;
  bool upper = true;
  for (char c : name) {
    if (c == '-' || c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// The signal an event type stands for: "object:state-changed:focused" is
// org.a11y.atspi.Event.Object's StateChanged with "focused" first.
void ParseType(Subscription& subscription) {
  const std::string& type = subscription.type;
  const size_t first = type.find(':');
  const size_t second = first == std::string::npos ? std::string::npos : type.find(':', first + 1);
  const std::string category = type.substr(0, first);
  const std::string name = first == std::string::npos ? "" : type.substr(first + 1, second - first - 1);
  subscription.interface = "org.a11y.atspi.Event." + CamelCase(category);
  subscription.member = CamelCase(name);
  subscription.detail = second == std::string::npos ? "" : type.substr(second + 1);
}

// Tells the registry that events of `type` are listened for, or no longer,
// starting it if need be (the bus starts it on demand); no answer is awaited.
void TellRegistry(const char* method, const std::string& type) {
  GDBusConnection* bus = State().accessibility.get();
  if (bus == nullptr) return;
  g_dbus_connection_call(bus, atspi::kRegistry, atspi::kRegistryPath, atspi::kRegistryInterface, method,
                         g_variant_new("(s)", type.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// An event's signal: (siiv...) of the object at `path` of `sender`. Any
// other shape is no event.
void OnEventSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                   GVariant* parameters, gpointer data) {
  if (sender == nullptr || path == nullptr || sender[0] != ':' || g_variant_n_children(parameters) < 4) return;
  Variant detail(g_variant_get_child_value(parameters, 0));
  Variant detail1(g_variant_get_child_value(parameters, 1));
  if (!g_variant_is_of_type(detail.get(), G_VARIANT_TYPE_STRING) ||
      !g_variant_is_of_type(detail1.get(), G_VARIANT_TYPE_INT32)) {
    return;
  }
  HeardFrom(sender);
  AccessibleEvent event;
  event.source = Node{sender, path};
  event.detail1 = g_variant_get_int32(detail1.get());
  // Found again each time: a handler may subscribe or end subscriptions.
  const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  for (auto& subscription : State().subscriptions) {
    if (subscription->id == id) {
      EventHandler handler = subscription->handler;
      handler(event);
      return;
    }
  }
}

void Listen(Subscription& subscription) {
  GDBusConnection* bus = State().accessibility.get();
  if (bus == nullptr || subscription.signal != 0) return;
  subscription.signal = g_dbus_connection_signal_subscribe(
      bus, nullptr, subscription.interface.c_str(), subscription.member.c_str(), nullptr,
      subscription.detail.empty() ? nullptr : subscription.detail.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
      OnEventSignal, reinterpret_cast<gpointer>(static_cast<uintptr_t>(subscription.id)), nullptr);
}

void Gone(const std::string& application) {
  ForgetApplication(application);
  for (auto& handler : State().goneHandlers) handler(application);
}

void OnNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  if (name[0] == ':' && newOwner[0] == '\0') Gone(name);
  // A registry that starts (again) knows of no listener yet.
  if (g_strcmp0(name, atspi::kRegistry) == 0 && newOwner[0] != '\0' && oldOwner[0] == '\0') {
    for (const auto& type : State().registered) TellRegistry("RegisterEvent", type.first);
  }
}

// An application's cache says an object of its own is gone.
void OnRemoveAccessible(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (sender == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("((so))"))) return;
  Variant reference(g_variant_get_child_value(parameters, 0));
  Node object = NodeOf(reference.get());
  // Only an application's own objects are its to remove.
  if (object.empty() || object.bus != sender) return;
  for (auto& handler : State().objectGoneHandlers) handler(object);
}

// The accessibility bus went away: everything learned over it is let go.
void Disconnect() {
  Buses& buses = State();
  Gone(std::string());
  for (auto& subscription : buses.subscriptions) subscription->signal = 0;
  buses.accessibility.reset();  // its subscriptions go with it
  buses.accessibilityAddress.clear();
  CloseConnections();
}

}  // namespace

bool ConnectAccessibilityBus() {
  Buses& buses = State();
  if (buses.accessibility) {
    if (!g_dbus_connection_is_closed(buses.accessibility.get())) return true;
    Disconnect();
  }
  const std::string address = A11yBusAddress();
  if (address.empty()) return false;
  buses.accessibility = buses.accessibilityConnector.Connect(address, CurrentBudget().Left());
  if (!buses.accessibility) return false;
  buses.accessibilityAddress = address;
  GDBusConnection* bus = buses.accessibility.get();
  // These subscriptions go with the connection.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnNameOwnerChanged,
                                     nullptr, nullptr);
  g_dbus_connection_signal_subscribe(bus, nullptr, "org.a11y.atspi.Cache", "RemoveAccessible", nullptr, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, OnRemoveAccessible, nullptr, nullptr);
  for (auto& subscription : buses.subscriptions) Listen(*subscription);
  for (const auto& type : buses.registered) TellRegistry("RegisterEvent", type.first);
  return true;
}

GDBusConnection* AccessibilityBus() {
  GDBusConnection* bus = State().accessibility.get();
  return bus != nullptr && !g_dbus_connection_is_closed(bus) ? bus : nullptr;
}

const std::string& AccessibilityBusAddress() {
  static const std::string kNone;
  return AccessibilityBus() != nullptr ? State().accessibilityAddress : kNone;
}

GDBusConnection* SessionBusConnection() { return SessionBus(); }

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

bool RegistryAnswers() {
  return static_cast<bool>(
      Ask(Node{atspi::kRegistry, atspi::kRoot}, "org.freedesktop.DBus.Peer", "Ping", nullptr, "()"));
}

uint64_t Subscribe(const char* type, EventHandler handler) {
  static uint64_t next = 1;
  Buses& buses = State();
  auto subscription = std::make_unique<Subscription>();
  subscription->id = next++;
  subscription->type = type;
  subscription->handler = std::move(handler);
  ParseType(*subscription);
  Listen(*subscription);
  if (buses.registered[subscription->type]++ == 0) TellRegistry("RegisterEvent", subscription->type);
  buses.subscriptions.push_back(std::move(subscription));
  return buses.subscriptions.back()->id;
}

void Unsubscribe(uint64_t id) {
  Buses& buses = State();
  auto& subscriptions = buses.subscriptions;
  auto found = std::find_if(subscriptions.begin(), subscriptions.end(),
                            [&](const std::unique_ptr<Subscription>& subscription) { return subscription->id == id; });
  if (found == subscriptions.end()) return;
  Subscription& subscription = **found;
  if (subscription.signal != 0 && buses.accessibility) {
    g_dbus_connection_signal_unsubscribe(buses.accessibility.get(), subscription.signal);
  }
  auto count = buses.registered.find(subscription.type);
  if (count != buses.registered.end() && --count->second == 0) {
    TellRegistry("DeregisterEvent", subscription.type);
    buses.registered.erase(count);
  }
  subscriptions.erase(found);
}

void OnApplicationGone(std::function<void(const std::string&)> handler) {
  State().goneHandlers.push_back(std::move(handler));
}

void OnAccessibilityChanged(std::function<void()> handler) {
  State().accessibilityHandlers.push_back(std::move(handler));
}

void HearAccessibilityChanges() { SessionBus(); }

void StartConnecting() {
  Buses& buses = State();
  if (buses.session && !g_dbus_connection_is_closed(buses.session.get())) return;
  const std::string address = SessionBusAddress();
  if (!address.empty()) buses.sessionConnector.Begin(address);
}

void OnObjectGone(std::function<void(const Node&)> handler) {
  State().objectGoneHandlers.push_back(std::move(handler));
}

void PingApplication(const std::string& application, std::function<void(bool)> done) {
  GDBusConnection* bus = AccessibilityBus();
  if (bus == nullptr || application.empty() || !g_dbus_is_name(application.c_str())) {
    done(false);
    return;
  }
  using Done = std::function<void(bool)>;
  g_dbus_connection_call(
      bus, application.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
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
