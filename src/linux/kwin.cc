// KWin's scripting interface: org.kde.KWin is asked only once its owner is
// known to be the Wayland compositor (the process at the other end of the
// module's Wayland connection, or its child, as kwin_wayland is of
// kwin_wayland_wrapper, which listens for it); a script is loaded and run
// from a file of this process's, and its calls back are taken by a filter on
// GDBus's thread, answered at once, and counted only from that owner.
#include "linux/kwin.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "linux/bus.h"
#include "linux/holders.h"
#include "linux/process.h"
#include "linux/thread.h"
#include "linux/wayland.h"

namespace selection {
namespace linux_backend {
namespace kwin {

namespace {

constexpr char kKWin[] = "org.kde.KWin";
constexpr char kPath[] = "/frontmost_selection/kwin";
constexpr char kInterface[] = "frontmost_selection.Front";
constexpr char kMethod[] = "Activated";
constexpr std::chrono::milliseconds kAnswerTimeout{1000};
// After KWin was not there or did not tell, it is asked again no sooner than
// this, twice as long after each further time, up to kLongestWait (at once
// when org.kde.KWin changes hands).
constexpr std::chrono::milliseconds kRetryAfter{250};
constexpr std::chrono::milliseconds kLongestWait{30000};

// What the calls back tell, shared with GDBus's thread.
struct Told {
  std::mutex lock;
  std::condition_variable came;
  std::string kwin;  // the unique name whose calls count; empty: none do
  std::optional<int32_t> pid;
};

Told& TheTold() {
  static auto* told = new Told();
  return *told;
}

// Backend thread only.
struct State {
  Object<GDBusConnection> bus;  // bus.cc's, where the filter is (held, so that another is never taken for it)
  guint filter = 0;
  guint ownerChanged = 0;
  bool running = false;  // the script was run for the owner in Told::kwin
  std::string scriptFile;  // removed once KWin has read it
  Clock::time_point retryAt{};
  std::chrono::milliseconds wait{0};
  std::function<void()> changed;
  uint64_t loads = 0;
  // An owner of org.kde.KWin whose script ran and never called back (a KWin
  // whose scripts cannot): not given another while it owns the name.
  std::string silent;
};

State& TheState() {
  static auto* state = new State();
  return *state;
}

gboolean OnTold(gpointer) {
  if (TheState().changed) TheState().changed();
  return G_SOURCE_REMOVE;
}

// On GDBus's thread: a call to this process's object is answered and
// dropped; it counts only from KWin's unique name, with a pid.
GDBusMessage* Filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), kPath) != 0) {
    return message;
  }
  Told& told = TheTold();
  bool counted = false;
  {
    std::lock_guard<std::mutex> hold(told.lock);
    const char* sender = g_dbus_message_get_sender(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (sender != nullptr && !told.kwin.empty() && told.kwin == sender &&
        g_strcmp0(g_dbus_message_get_interface(message), kInterface) == 0 &&
        g_strcmp0(g_dbus_message_get_member(message), kMethod) == 0 && body != nullptr &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) {
      int32_t pid = 0;
      g_variant_get(body, "(i)", &pid);
      if (pid >= 0) {
        told.pid = pid;
        counted = true;
      }
    }
  }
  if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    Object<GDBusMessage> reply(counted ? g_dbus_message_new_method_reply(message)
                                       : g_dbus_message_new_method_error_literal(
                                             message, "org.freedesktop.DBus.Error.AccessDenied", "not KWin's"));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  }
  g_object_unref(message);
  if (counted) {
    told.came.notify_all();
    g_main_context_invoke(BackendContext(), OnTold, nullptr);
  }
  return nullptr;
}

void Forget() {
  State& state = TheState();
  state.running = false;
  Told& told = TheTold();
  std::lock_guard<std::mutex> hold(told.lock);
  told.kwin.clear();
  told.pid.reset();
}

void RemoveScriptFile() {
  State& state = TheState();
  if (!state.scriptFile.empty()) unlink(state.scriptFile.c_str());
  state.scriptFile.clear();
}

// org.kde.KWin changed hands: what its last owner told counts no more, and
// the new one is asked at the next call.
void OnOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
  Forget();
  RemoveScriptFile();
  State& state = TheState();
  state.retryAt = Clock::time_point{};
  state.wait = std::chrono::milliseconds(0);
  if (state.changed) state.changed();
}

// Follows `bus`, the session connection of now: the filter and the
// subscription go on it (the ones on a connection that closed went with it).
void Follow(GDBusConnection* bus) {
  State& state = TheState();
  if (state.bus.get() == bus) return;
  if (state.bus) {
    g_dbus_connection_remove_filter(state.bus.get(), state.filter);
    g_dbus_connection_signal_unsubscribe(state.bus.get(), state.ownerChanged);
  }
  Forget();
  RemoveScriptFile();
  state.bus.reset(static_cast<GDBusConnection*>(g_object_ref(bus)));
  state.filter = g_dbus_connection_add_filter(bus, Filter, nullptr, nullptr);
  state.ownerChanged = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kKWin,
      G_DBUS_SIGNAL_FLAGS_NONE, OnOwnerChanged, nullptr, nullptr);
}

gint TimeoutUntil(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<gint>(std::max<int64_t>(0, std::min(left, kAnswerTimeout).count()));
}

Variant Call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
             GVariant* parameters, const char* replyType, Deadline deadline, Error& error) {
  Variant sunk(parameters != nullptr ? g_variant_ref_sink(parameters) : nullptr);
  const gint timeout = TimeoutUntil(deadline);
  if (timeout <= 0) return Variant();
  return Variant(g_dbus_connection_call_sync(bus, name, path, interface, method, sunk.get(),
                                             G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout,
                                             nullptr, error.out()));
}

// The unique name of org.kde.KWin's owner, when that is the compositor's process.
std::optional<std::string> CompositorsKWin(GDBusConnection* bus, Deadline deadline) {
  Error error;
  Variant owner = Call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                       g_variant_new("(s)", kKWin), "(s)", deadline, error);
  if (!owner) return std::nullopt;
  const gchar* name = nullptr;
  g_variant_get(owner.get(), "(&s)", &name);
  Variant pid = Call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)", deadline, error);
  const std::optional<int32_t> compositor = wayland::CompositorPid(deadline);
  if (!pid || !compositor) return std::nullopt;
  guint32 owners = 0;
  g_variant_get(pid.get(), "(u)", &owners);
  const int32_t process = static_cast<int32_t>(owners);
  if (process != *compositor && ParentPid(process) != compositor) return std::nullopt;
  return std::string(name);
}

// The script given to KWin: it calls `method` of `interface` at `path` of
// bus name `name` with the active window's pid (0 for none), at once and at
// each activation, and unloads itself (plugin `plugin`) once a call has
// waited 5 s unanswered at the next activation, as when this process is
// gone. For KWin 5 (activeClient, clientActivated) and 6 (activeWindow,
// windowActivated).
std::string Script(const std::string& name, const std::string& path, const std::string& interface,
                   const std::string& method, const std::string& plugin) {
  const auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  return "(function () {\n"
         "  var waitingSince = 0;\n"
         "  var activated = workspace.windowActivated || workspace.clientActivated;\n"
         "  function tell(window) {\n"
         "    var now = Date.now();\n"
         "    if (waitingSince !== 0 && now - waitingSince > 5000) {\n"
         "      activated.disconnect(tell);\n"
         "      callDBus(\"org.kde.KWin\", \"/Scripting\", \"org.kde.kwin.Scripting\", \"unloadScript\", " +
         quoted(plugin) +
         ");\n"
         "      return;\n"
         "    }\n"
         "    if (waitingSince === 0) waitingSince = now;\n"
         "    callDBus(" +
         quoted(name) + ", " + quoted(path) + ", " + quoted(interface) + ", " + quoted(method) +
         ", window ? window.pid : 0, function () { waitingSince = 0; });\n"
         "  }\n"
         "  activated.connect(tell);\n"
         "  tell(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);\n"
         "})();\n";
}

// Writes the script to a file KWin (the same user) can read and no other
// user can change: in XDG_RUNTIME_DIR, else the temporary folder.
bool WriteScript(const std::string& text) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string file = std::string(runtime != nullptr && *runtime != '\0' ? runtime : g_get_tmp_dir()) +
                     "/frontmost-selection-kwin-XXXXXX";
  const int fd = mkostemp(&file[0], O_CLOEXEC);
  if (fd < 0) return false;
  // Readable by KWin also where this process runs as another user (root).
  bool written = fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (written && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) written = false;
    else done += static_cast<size_t>(n);
  }
  close(fd);
  TheState().scriptFile = file;
  if (!written) RemoveScriptFile();
  return written;
}

// Loads the script into KWin `kwin` and runs it (KWin 6 names the script's
// object /Scripting/ScriptN, KWin 5 /N).
bool LoadAndRun(GDBusConnection* bus, const std::string& kwin, Deadline deadline) {
  State& state = TheState();
  const std::string plugin = "frontmost-selection-" + std::to_string(getpid()) + "-" + std::to_string(++state.loads);
  const char* unique = g_dbus_connection_get_unique_name(bus);
  if (unique == nullptr || !WriteScript(Script(unique, kPath, kInterface, kMethod, plugin))) return false;
  Error error;
  Variant loaded = Call(bus, kwin.c_str(), "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                        g_variant_new("(ss)", state.scriptFile.c_str(), plugin.c_str()), "(i)", deadline, error);
  gint32 id = -1;
  if (loaded) g_variant_get(loaded.get(), "(i)", &id);
  if (id < 0) return false;
  for (const std::string& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
    if (Call(bus, kwin.c_str(), path.c_str(), "org.kde.kwin.Script", "run", nullptr, "()", deadline, error)) return true;
    if (!g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) &&
        !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      return false;
    }
  }
  return false;
}

// Waits for the script's first call back, until `until`.
std::optional<int32_t> FirstTold(Clock::time_point until) {
  Told& told = TheTold();
  std::unique_lock<std::mutex> hold(told.lock);
  told.came.wait_until(hold, until, [&told] { return told.pid.has_value(); });
  return told.pid;
}

void Failed() {
  State& state = TheState();
  Forget();
  RemoveScriptFile();
  state.wait = state.wait.count() == 0 ? kRetryAfter : std::min(state.wait * 2, kLongestWait);
  state.retryAt = Clock::now() + state.wait;
}

}  // namespace

std::optional<int32_t> ActivePid(Deadline deadline) {
  State& state = TheState();
  const Clock::time_point until = std::min(deadline, Clock::now() + kAnswerTimeout);
  Budget budget(until, kCallRequests);
  ScopedBudget scoped(budget);
  GDBusConnection* bus = SessionBusConnection();
  if (bus == nullptr) return std::nullopt;
  Follow(bus);
  if (state.running) {
    const std::optional<int32_t> pid = FirstTold(until);
    if (pid) {
      RemoveScriptFile();
      return pid;
    }
    state.silent = TheTold().kwin;
    Failed();
    return std::nullopt;
  }
  if (Clock::now() < state.retryAt) return std::nullopt;
  const std::optional<std::string> kwin = CompositorsKWin(bus, until);
  if (!kwin || *kwin == state.silent) {
    Failed();
    return std::nullopt;
  }
  {
    Told& told = TheTold();
    std::lock_guard<std::mutex> hold(told.lock);
    told.kwin = *kwin;
    told.pid.reset();
  }
  if (!LoadAndRun(bus, *kwin, until)) {
    Failed();
    return std::nullopt;
  }
  state.running = true;
  state.wait = std::chrono::milliseconds(0);
  const std::optional<int32_t> pid = FirstTold(until);
  if (!pid) {
    state.silent = *kwin;
    Failed();
    return std::nullopt;
  }
  RemoveScriptFile();
  return pid;
}

std::optional<int32_t> KnownActivePid() {
  if (!TheState().running) return std::nullopt;
  Told& told = TheTold();
  std::lock_guard<std::mutex> hold(told.lock);
  return told.pid;
}

void Watch(std::function<void()> changed) { TheState().changed = std::move(changed); }

void StopWatching() { TheState().changed = nullptr; }

}  // namespace kwin
}  // namespace linux_backend
}  // namespace selection
