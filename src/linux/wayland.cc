// The Wayland compositor's data-control and foreign-toplevel protocols over
// libwayland-client (loaded at run time: wayland_library.h), on a connection
// of the backend's own whose socket is a source of the backend's main
// context, so that the compositor's events are taken as they come: what the
// primary selection is and who was in front as it came, and which window is
// activated. Requests are awaited by polling the socket until the deadline.
#include "linux/wayland.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "linux/wayland_compat.h"  // before the protocols' headers
#include "ext-data-control-v1-client.h"
#include "linux/primary_text.h"
#include "linux/process.h"
#include "linux/thread.h"
#include "linux/wayland_library.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace selection {
namespace linux_backend {
namespace wayland {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the compositor is waited for, for each answer.
constexpr std::chrono::milliseconds kCompositorTimeout{1000};
// The longest a selection's owner is waited for, as on X.
constexpr std::chrono::milliseconds kOwnerTimeout{1000};
// After a connection failed, it is tried again no sooner than this, twice as
// long after each further failure, up to kLongestWait: a compositor that does
// not answer costs a call 1 s now and then, not every call.
constexpr std::chrono::milliseconds kRetryAfter{250};
constexpr std::chrono::milliseconds kLongestWait{30000};
// At most this many types are kept of an offer, and this many windows.
constexpr size_t kMostTypes = 64;
constexpr size_t kMostToplevels = 4096;

// The types of text an owner may offer, in the order they are asked for;
// STRING is Latin-1.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

// The requests of data-control's two versions are the same on the wire:
// only their interfaces differ.
struct Protocol {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* offer;
};
const Protocol kExt = {&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                       &ext_data_control_offer_v1_interface};
const Protocol kWlr = {&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                       &zwlr_data_control_offer_v1_interface};
// Their requests' opcodes.
constexpr uint32_t kGetDataDevice = 1;
constexpr uint32_t kManagerDestroy = 2;
constexpr uint32_t kDeviceDestroy = 1;
constexpr uint32_t kReceive = 0;
constexpr uint32_t kOfferDestroy = 1;

struct Offer {
  wl_proxy* proxy = nullptr;
  std::vector<std::string> types;
  int32_t front = 0;    // who was in front as it became the primary selection; 0: not known
  bool silent = false;  // its owner did not send it in time
};

struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::string appId, pendingAppId;
  bool activated = false, pendingActivated = false;
};

struct Global {
  uint32_t name;
  std::string interface;
  uint32_t version;
};

struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  const Protocol* protocol = nullptr;
  wl_proxy* manager = nullptr;
  wl_proxy* device = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;
  std::vector<Global> globals;
  std::vector<std::unique_ptr<Offer>> offers;  // introduced, not yet a selection
  std::unique_ptr<Offer> primary;
  std::vector<std::unique_ptr<Toplevel>> handles;
  std::vector<wl_callback*> callbacks;
  uint64_t synced = 0;  // the syncs done so far
  GSource* source = nullptr;
  bool broken = false;
  // The process the activated window was matched to, kept until another is activated.
  std::string matchedAppId;
  std::optional<int32_t> matchedPid;
};

struct State {
  std::unique_ptr<Connection> connection;
  Clock::time_point retryAt;
  int failures = 0;
  std::function<std::optional<int32_t>()> frontNow;
  std::function<void()> changed;
};

State& TheState() {
  static auto* state = new State();
  return *state;
}

std::optional<int32_t> KnownFront(Connection& c);

void Changed() {
  if (TheState().changed) TheState().changed();
}

void DestroyOffer(std::unique_ptr<Offer>& offer) {
  if (offer && offer->proxy != nullptr) {
    wl_proxy_marshal_flags(offer->proxy, kOfferDestroy, nullptr, wl_proxy_get_version(offer->proxy),
                           WL_MARSHAL_FLAG_DESTROY);
  }
  offer.reset();
}

void Close(std::unique_ptr<Connection>& connection) {
  if (!connection) return;
  Connection& c = *connection;
  if (c.source != nullptr) {
    g_source_destroy(c.source);
    g_source_unref(c.source);
  }
  for (auto& offer : c.offers) DestroyOffer(offer);
  DestroyOffer(c.primary);
  for (auto& toplevel : c.handles) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
  for (wl_callback* callback : c.callbacks) wl_callback_destroy(callback);
  if (c.toplevels != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(c.toplevels));
  if (c.device != nullptr) {
    wl_proxy_marshal_flags(c.device, kDeviceDestroy, nullptr, wl_proxy_get_version(c.device), WL_MARSHAL_FLAG_DESTROY);
  }
  if (c.manager != nullptr) {
    wl_proxy_marshal_flags(c.manager, kManagerDestroy, nullptr, wl_proxy_get_version(c.manager),
                           WL_MARSHAL_FLAG_DESTROY);
  }
  if (c.seat != nullptr) wl_seat_destroy(c.seat);
  if (c.registry != nullptr) wl_registry_destroy(c.registry);
  wl_display_flush(c.display);
  wl_display_disconnect(c.display);
  connection.reset();
}

// ---- Events

void OnGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  auto* c = static_cast<Connection*>(data);
  if (c->globals.size() < 1024) c->globals.push_back(Global{name, interface, version});
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnDone(void* data, wl_callback* callback, uint32_t) {
  auto* c = static_cast<Connection*>(data);
  c->callbacks.erase(std::remove(c->callbacks.begin(), c->callbacks.end(), callback), c->callbacks.end());
  wl_callback_destroy(callback);
  ++c->synced;
}
const wl_callback_listener kCallbackListener = {OnDone};

void OnOfferType(void* data, zwlr_data_control_offer_v1*, const char* type) {
  auto* offer = static_cast<Offer*>(data);
  if (offer->types.size() < kMostTypes) offer->types.emplace_back(type);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {OnOfferType};

void OnDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
  auto* c = static_cast<Connection*>(data);
  auto offer = std::make_unique<Offer>();
  offer->proxy = reinterpret_cast<wl_proxy*>(id);
  wl_proxy_add_listener(offer->proxy, reinterpret_cast<void (**)(void)>(const_cast<zwlr_data_control_offer_v1_listener*>(&kOfferListener)),
                        offer.get());
  c->offers.push_back(std::move(offer));
}

// The offer `id` names, taken out of those introduced; null when it is none of them.
std::unique_ptr<Offer> TakeOffer(Connection* c, zwlr_data_control_offer_v1* id) {
  auto found = std::find_if(c->offers.begin(), c->offers.end(),
                            [&](const std::unique_ptr<Offer>& offer) { return offer->proxy == reinterpret_cast<wl_proxy*>(id); });
  if (found == c->offers.end()) return nullptr;
  std::unique_ptr<Offer> offer = std::move(*found);
  c->offers.erase(found);
  return offer;
}

// The clipboard's offers are not read: each is let go at once.
void OnSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
  std::unique_ptr<Offer> offer = TakeOffer(static_cast<Connection*>(data), id);
  DestroyOffer(offer);
}

void OnPrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
  auto* c = static_cast<Connection*>(data);
  std::unique_ptr<Offer> offer = TakeOffer(c, id);
  if (offer) offer->front = KnownFront(*c).value_or(0);
  DestroyOffer(c->primary);
  c->primary = std::move(offer);
  Changed();
}

void OnFinished(void* data, zwlr_data_control_device_v1*) { static_cast<Connection*>(data)->broken = true; }

const zwlr_data_control_device_v1_listener kDeviceListener = {OnDataOffer, OnSelection, OnFinished, OnPrimary};

void OnTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void OnAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
  static_cast<Toplevel*>(data)->pendingAppId = id;
}
void OnOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void OnState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* toplevel = static_cast<Toplevel*>(data);
  toplevel->pendingActivated = false;
  const size_t count = states->size / sizeof(uint32_t);
  const auto* values = static_cast<const uint32_t*>(states->data);
  for (size_t i = 0; i < count; ++i) {
    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) toplevel->pendingActivated = true;
  }
}
void OnToplevelDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* toplevel = static_cast<Toplevel*>(data);
  const bool changed = toplevel->activated != toplevel->pendingActivated ||
                       (toplevel->activated && toplevel->appId != toplevel->pendingAppId);
  toplevel->activated = toplevel->pendingActivated;
  toplevel->appId = toplevel->pendingAppId;
  if (changed) Changed();
}
void OnClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  Connection* c = TheState().connection.get();
  if (c == nullptr) return;
  auto found = std::find_if(c->handles.begin(), c->handles.end(),
                            [&](const std::unique_ptr<Toplevel>& toplevel) { return toplevel.get() == data; });
  if (found == c->handles.end()) return;
  const bool wasActive = (*found)->activated;
  zwlr_foreign_toplevel_handle_v1_destroy((*found)->handle);
  c->handles.erase(found);
  if (wasActive) Changed();
}
void OnParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {OnTitle, OnAppId, OnOutput, OnOutput, OnState,
                                                                     OnToplevelDone, OnClosed, OnParent};

void OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* c = static_cast<Connection*>(data);
  if (c->handles.size() >= kMostToplevels) {
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    return;
  }
  auto toplevel = std::make_unique<Toplevel>();
  toplevel->handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, toplevel.get());
  c->handles.push_back(std::move(toplevel));
}
void OnToplevelsFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
  auto* c = static_cast<Connection*>(data);
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(c->toplevels));
  c->toplevels = nullptr;
}
const zwlr_foreign_toplevel_manager_v1_listener kToplevelsListener = {OnToplevel, OnToplevelsFinished};

// ---- The connection

// Reads and dispatches what the socket has, waiting for it until `until`
// (not at all when `until` has passed); false when the connection broke.
bool Pump(Connection& c, Clock::time_point until) {
  wl_display* d = c.display;
  while (wl_display_prepare_read(d) != 0) {
    if (wl_display_dispatch_pending(d) < 0) return false;
  }
  if (wl_display_flush(d) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(d);
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd socket = {wl_display_get_fd(d), POLLIN, 0};
  const int ready = poll(&socket, 1, left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0);
  if (ready > 0 && (socket.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    if (wl_display_read_events(d) < 0) return false;
  } else {
    wl_display_cancel_read(d);
  }
  return wl_display_dispatch_pending(d) >= 0 && wl_display_get_error(d) == 0;
}

// Waits until the compositor has handled every request sent so far.
bool Sync(Connection& c, Clock::time_point deadline) {
  const Clock::time_point until = std::min<Clock::time_point>(deadline, Clock::now() + kCompositorTimeout);
  wl_callback* callback = wl_display_sync(c.display);
  wl_callback_add_listener(callback, &kCallbackListener, &c);
  c.callbacks.push_back(callback);
  const uint64_t wanted = c.synced + 1;
  while (c.synced < wanted) {
    if (!Pump(c, until) || Clock::now() >= until) {
      if (c.synced >= wanted) break;
      c.broken = true;
      return false;
    }
  }
  return true;
}

gboolean OnReadable(gint, GIOCondition, gpointer) {
  std::unique_ptr<Connection>& connection = TheState().connection;
  if (!connection) return G_SOURCE_REMOVE;
  if (!Pump(*connection, Clock::now()) || connection->broken) {
    connection->broken = true;
    g_source_unref(connection->source);
    connection->source = nullptr;
    Changed();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

const Global* Find(const Connection& c, const char* interface) {
  for (const Global& global : c.globals) {
    if (global.interface == interface) return &global;
  }
  return nullptr;
}

std::unique_ptr<Connection> Open(Clock::time_point deadline) {
  auto c = std::make_unique<Connection>();
  c->display = wl_display_connect(nullptr);
  if (c->display == nullptr) return nullptr;
  c->registry = wl_display_get_registry(c->display);
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
  if (!Sync(*c, deadline)) {
    Close(c);
    return nullptr;
  }
  if (const Global* seat = Find(*c, "wl_seat")) {
    c->seat = static_cast<wl_seat*>(wl_registry_bind(c->registry, seat->name, &wl_seat_interface, 1));
  }
  const Global* manager = Find(*c, "ext_data_control_manager_v1");
  c->protocol = &kExt;
  uint32_t version = 1;
  if (manager == nullptr) {
    manager = Find(*c, "zwlr_data_control_manager_v1");
    c->protocol = &kWlr;
    version = 2;  // the primary selection's
  }
  if (manager != nullptr && manager->version >= version && c->seat != nullptr) {
    c->manager = static_cast<wl_proxy*>(wl_registry_bind(c->registry, manager->name, c->protocol->manager, version));
    c->device = wl_proxy_marshal_flags(c->manager, kGetDataDevice, c->protocol->device, version, 0, nullptr, c->seat);
    wl_proxy_add_listener(c->device,
                          reinterpret_cast<void (**)(void)>(const_cast<zwlr_data_control_device_v1_listener*>(&kDeviceListener)),
                          c.get());
  }
  if (const Global* toplevels = Find(*c, "zwlr_foreign_toplevel_manager_v1")) {
    c->toplevels = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        c->registry, toplevels->name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<uint32_t>(toplevels->version, 3)));
    zwlr_foreign_toplevel_manager_v1_add_listener(c->toplevels, &kToplevelsListener, c.get());
  }
  // The windows' list and the current selections come in answer to the binding.
  if (!Sync(*c, deadline)) {
    Close(c);
    return nullptr;
  }
  // The primary selection there was before this connection: who made it is not known.
  if (c->primary) c->primary->front = 0;
  c->source = g_unix_fd_source_new(wl_display_get_fd(c->display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(c->source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnReadable)), nullptr, nullptr);
  g_source_attach(c->source, BackendContext());
  return c;
}

// The connection, opened when first needed (and again after it broke); null
// without WAYLAND_DISPLAY, libwayland-client or a compositor that answers.
Connection* Get(Clock::time_point deadline) {
  State& state = TheState();
  const auto failed = [&state] {
    const auto wait = std::min<std::chrono::milliseconds>(kLongestWait, kRetryAfter * (1 << std::min(state.failures, 7)));
    ++state.failures;
    state.retryAt = Clock::now() + wait;
  };
  if (state.connection && (state.connection->broken || wl_display_get_error(state.connection->display) != 0)) {
    Close(state.connection);
    failed();
  }
  if (state.connection) {
    Pump(*state.connection, Clock::now());  // what came and was not dispatched yet
    return state.connection->broken ? nullptr : state.connection.get();
  }
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0' || Clock::now() < state.retryAt || !LibraryLoaded()) return nullptr;
  state.connection = Open(deadline);
  if (!state.connection) {
    failed();
  } else {
    state.failures = 0;
  }
  return state.connection.get();
}

// The user the compositor runs as: its socket's owner.
std::optional<uid_t> CompositorUser() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (name == nullptr) return std::nullopt;
  std::string path = name[0] == '/' ? std::string(name) : std::string(runtime != nullptr ? runtime : "") + "/" + name;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

// Whether `appId` names the program `name` (or its command name, which the
// kernel cuts to 15 bytes): the same, or, for a reverse-DNS id
// (org.example.Program), its last part, letters' case aside.
bool Names(const std::string& appId, const std::string& name) {
  if (name.empty()) return false;
  if (appId == name || (name.size() == 15 && appId.compare(0, 15, name) == 0)) return true;
  const size_t dot = appId.rfind('.');
  if (dot == std::string::npos) return false;
  return g_ascii_strcasecmp(appId.c_str() + dot + 1, name.c_str()) == 0;
}

std::optional<int32_t> ProcessOfAppId(const std::string& appId) {
  const std::optional<uid_t> user = CompositorUser();
  if (!user || appId.empty()) return std::nullopt;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  int32_t found = 0;
  int matches = 0;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid > INT32_MAX) continue;
    struct stat info;
    if (stat((std::string("/proc/") + entry->d_name).c_str(), &info) != 0 || info.st_uid != *user) continue;
    std::optional<std::string> name = ProcessName(static_cast<int32_t>(pid));
    if (!name || !Names(appId, *name)) continue;
    found = static_cast<int32_t>(pid);
    ++matches;
  }
  closedir(proc);
  if (matches != 1) return std::nullopt;
  return found;
}

enum class Received { kText, kSilent, kFailed };

// Asks the owner of `offer` for it as `type`, through a pipe, and reads
// until the owner closes its end: within 1 s and kLongestText bytes.
Received Receive(Connection& c, const Offer& offer, const char* type, Clock::time_point deadline, std::string* text) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Received::kFailed;
  wl_proxy_marshal_flags(offer.proxy, kReceive, nullptr, wl_proxy_get_version(offer.proxy), 0, type, fds[1]);
  close(fds[1]);
  if (wl_display_flush(c.display) < 0 && errno != EAGAIN) {
    close(fds[0]);
    return Received::kFailed;
  }
  const Clock::time_point ownerUntil = Clock::now() + kOwnerTimeout;
  const Clock::time_point until = std::min<Clock::time_point>(deadline, ownerUntil);
  Received outcome = Received::kSilent;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof(chunk));
    if (n > 0) {
      if (text->size() + static_cast<size_t>(n) > kLongestText) {
        outcome = Received::kFailed;
        break;
      }
      text->append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      outcome = Received::kText;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      outcome = Received::kFailed;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd readable = {fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count()) + 1) == 0) {
      // Silent only when it had its whole second; else the call ran out first.
      outcome = Clock::now() >= ownerUntil ? Received::kSilent : Received::kFailed;
      break;
    }
  }
  close(fds[0]);
  return outcome;
}

// The process of the activated window as the compositor last told, asking
// the compositor nothing.
std::optional<int32_t> ActiveToplevel(Connection& c) {
  if (c.toplevels == nullptr) return std::nullopt;
  const Toplevel* active = nullptr;
  for (const auto& toplevel : c.handles) {
    if (toplevel->activated) active = toplevel.get();
  }
  if (active == nullptr) return 0;
  if (active->appId != c.matchedAppId || !c.matchedPid || !ProcessRuns(*c.matchedPid)) {
    c.matchedAppId = active->appId;
    c.matchedPid = ProcessOfAppId(active->appId);
  }
  return c.matchedPid;
}

std::optional<int32_t> KnownFront(Connection& c) {
  if (TheState().frontNow) {
    if (std::optional<int32_t> front = TheState().frontNow()) return front;
  }
  return ActiveToplevel(c);
}

}  // namespace

void SetFrontNow(std::function<std::optional<int32_t>()> frontNow) { TheState().frontNow = std::move(frontNow); }

void Watch(std::function<void()> changed) { TheState().changed = std::move(changed); }

void StopWatching() { TheState().changed = nullptr; }

std::optional<int32_t> ActiveToplevelPid(Deadline deadline) {
  Connection* c = Get(deadline);
  if (c == nullptr) return std::nullopt;
  return ActiveToplevel(*c);
}

std::optional<int32_t> CompositorPid(Deadline deadline) {
  Connection* c = Get(deadline);
  if (c == nullptr) return std::nullopt;
  ucred peer = {};
  socklen_t length = sizeof(peer);
  if (getsockopt(wl_display_get_fd(c->display), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0) {
    return std::nullopt;
  }
  return peer.pid;
}

bool OffersDataControl(Deadline deadline) {
  Connection* c = Get(deadline);
  return c != nullptr && c->device != nullptr;
}

std::optional<std::string> PrimarySelectionOf(int32_t pid, Deadline deadline) {
  Connection* c = Get(deadline);
  if (c == nullptr || c->device == nullptr || pid <= 0) return std::nullopt;
  Offer* offer = c->primary.get();
  if (offer == nullptr || offer->silent || offer->front != pid) return std::nullopt;
  for (const char* type : kTextTypes) {
    if (std::find(offer->types.begin(), offer->types.end(), type) == offer->types.end()) continue;
    std::string bytes;
    const Received outcome = Receive(*c, *offer, type, deadline, &bytes);
    if (outcome == Received::kSilent) offer->silent = true;
    if (outcome != Received::kText) return std::nullopt;
    const bool latin1 = std::strcmp(type, "STRING") == 0;
    return latin1 ? FromLatin1(bytes) : ValidUtf8(bytes);
  }
  return std::nullopt;
}

}  // namespace wayland
}  // namespace linux_backend
}  // namespace selection
