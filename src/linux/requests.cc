// Requests to applications: batches over the wire (or GDBus) within the
// running call's bounds, what a read asks ahead, and which applications answer.
#include "linux/requests.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "linux/bus.h"
#include "linux/wire.h"

namespace selection {
namespace linux_backend {

namespace {

// How long an application that did not answer is left alone at least: the
// first time, then twice as long after each further request it did not
// answer, up to the longest. Answers to other requests meanwhile do not
// start it over: only as long a time without a request it did not answer does.
constexpr std::chrono::milliseconds kFirstQuiet{1000};
constexpr std::chrono::milliseconds kLongestQuiet{30000};

struct Silence {
  Clock::time_point until;   // not asked before then
  Clock::time_point last;    // when it last did not answer
  int strikes = 0;           // requests in a row it did not answer
  bool heard = false;        // heard from since its last unanswered request
  bool pinging = false;      // a ping is on its way to it
};

// Applications that did not answer their last request, by bus name. Backend
// thread only; never destroyed.
std::unordered_map<std::string, Silence>& Silent() {
  static auto* silent = new std::unordered_map<std::string, Silence>();
  return *silent;
}

// Asks the bus whether `application` answers at all; its answer counts as
// being heard from.
void Ping(const std::string& application, Silence& silence) {
  if (silence.pinging) return;
  silence.pinging = true;
  PingApplication(application, [application](bool answered) {
    auto found = Silent().find(application);
    if (found == Silent().end()) return;
    found->second.pinging = false;
    if (answered) found->second.heard = true;
  });
}

// `application` answered a request, maybe with an error.
void Answered(const std::string& application) {
  auto found = Silent().find(application);
  if (found == Silent().end()) return;
  if (Clock::now() - found->second.last >= kLongestQuiet) {
    Silent().erase(found);
  } else {
    found->second.heard = true;
  }
}

// `application` let a request's time run out.
void Unanswered(const std::string& application) {
  Silence& silence = Silent()[application];
  silence.last = Clock::now();
  silence.strikes = std::min(silence.strikes + 1, 16);
  const auto quiet = std::min<std::chrono::milliseconds>(kFirstQuiet * (1 << (silence.strikes - 1)),
                                                          kLongestQuiet);
  silence.until = Clock::now() + quiet;
  silence.heard = false;
  Ping(application, silence);
}

// The context the answers of a batch are dispatched on while it waits for
// them: the backend thread's own stays undispatched meanwhile, so no event
// is handled in the middle of a call. Never destroyed.
GMainContext* RequestContext() {
  static GMainContext* context = g_main_context_new();
  return context;
}

struct Slot {
  Variant* reply;
  bool* timedOut;
  bool* remoteError;
  int* pending;
};

void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
  Error error;
  slot->reply->reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (error) {
    *slot->timedOut = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    *slot->remoteError = g_dbus_error_is_remote_error(error.get());
  }
  --*slot->pending;
}

// A request's identity: its target, member, arguments and reply's type.
std::string KeyOf(const Calls::Request& request) {
  return IdentityOf(request.target.bus, request.target.path, request.interface, request.method,
                    request.parameters.get()) +
         request.replyType;
}

// How many requests are asked ahead for one read at most, and for how many
// elements they are kept.
constexpr size_t kMostAhead = 32;
constexpr size_t kAheadKept = 64;

// What the last read of each element asked after its first batch. Backend
// thread only; never destroyed.
std::unordered_map<Node, std::vector<Calls::Request>, NodeHash>& Recorded() {
  static auto* recorded = new std::unordered_map<Node, std::vector<Calls::Request>, NodeHash>();
  return *recorded;
}

// The AskedAhead of the read running now, if any.
AskedAhead*& CurrentAhead() {
  static AskedAhead* current = nullptr;
  return current;
}

// What is known of each application's own address for requests (AT-SPI's
// GetApplicationBusAddress), by bus name: asked once, beside its first
// request, and forgotten once it cannot be spoken to. Backend thread only;
// never destroyed.
struct Direct {
  bool asked = false;
  std::string address;  // empty: requests go over the bus
  int32_t pid = 0;      // the application's process, which must listen there
};
constexpr size_t kMostDirects = 512;
constexpr size_t kLongestAddress = 256;

std::unordered_map<std::string, Direct>& Directs() {
  static auto* directs = new std::unordered_map<std::string, Direct>();
  return *directs;
}

}  // namespace

bool Answering(const std::string& application) {
  auto found = Silent().find(application);
  if (found == Silent().end()) return true;
  Silence& silence = found->second;
  if (Clock::now() < silence.until) return false;
  if (silence.heard) return true;
  Ping(application, silence);
  return false;
}

std::optional<Clock::time_point> LeftAloneUntil(const std::string& application) {
  if (Answering(application)) return std::nullopt;
  return Silent().find(application)->second.until;
}

void HeardFrom(const std::string& application) {
  auto found = Silent().find(application);
  if (found != Silent().end()) found->second.heard = true;
}

void ForgetApplication(const std::string& application) {
  if (application.empty()) {
    Silent().clear();
    Directs().clear();
    CloseWire();
    return;
  }
  Silent().erase(application);
  auto direct = Directs().find(application);
  if (direct == Directs().end()) return;
  if (!direct->second.address.empty()) CloseWire(direct->second.address);
  Directs().erase(direct);
}

size_t Calls::Add(const Node& target, const char* interface, const char* method, GVariant* parameters,
                  const char* replyType) {
  Request request;
  request.target = target;
  request.interface = interface;
  request.method = method;
  if (parameters != nullptr) request.parameters.reset(g_variant_ref_sink(parameters));
  request.replyType = replyType;
  requests_.push_back(std::move(request));
  return requests_.size() - 1;
}

size_t Calls::AddProperty(const Node& target, const char* interface, const char* name) {
  return Add(target, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
}

namespace {

using Sendable = std::vector<std::pair<Calls::Request*, std::chrono::milliseconds>>;

// The registry is started on demand by the bus, as toolkits start it; no
// other application is.
bool AutoStarts(const Node& target) { return target.bus == atspi::kRegistry; }

// An application of its own on the bus, that may listen for connections.
bool MayListen(const std::string& application) {
  return application != atspi::kRegistry && application != "org.freedesktop.DBus";
}

MethodCall CallOf(const Node& target, const std::string& interface, const std::string& method, GVariant* parameters) {
  MethodCall call;
  call.destination = target.bus;
  call.path = target.path;
  call.interface = interface;
  call.member = method;
  if (parameters != nullptr) call.parameters.reset(g_variant_ref(parameters));
  call.autoStart = AutoStarts(target);
  return call;
}

// The body of a method return when it is of `type` ("()" for none), else null.
Variant BodyOf(GDBusMessage* reply, const char* type) {
  if (reply == nullptr || g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    return Variant();
  }
  GVariant* body = g_dbus_message_get_body(reply);
  Variant value(body != nullptr ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new_tuple(nullptr, 0)));
  // An answer of another type than asked is no answer, as GDBus has it.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE(type))) return Variant();
  return value;
}

// Sends `sendable` over the backend thread's own connections: to each
// application's own address where it has one, else over the bus. False when
// that bus takes them over GDBus only.
bool SendOverWire(const Sendable& sendable) {
  const std::string& address = AccessibilityBusAddress();
  if (address.empty()) return false;
  auto& directs = Directs();
  if (directs.size() > kMostDirects) directs.clear();
  std::vector<Exchange> batch(sendable.size());
  std::vector<std::string> asking;  // the applications whose address is asked beside
  // Only a batch to one application (a read) goes to its own address: a
  // batch to many (the search for the front one) goes over the bus, so that
  // the few connections kept are the ones reads use.
  const std::string& first = sendable.front().first->target.bus;
  const bool one = std::all_of(sendable.begin(), sendable.end(),
                               [&first](const auto& each) { return each.first->target.bus == first; });
  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < sendable.size(); ++i) {
    const Calls::Request& request = *sendable[i].first;
    batch[i].call = CallOf(request.target, request.interface, request.method, request.parameters.get());
    batch[i].deadline = now + sendable[i].second;
    if (!one || !MayListen(request.target.bus)) continue;
    Direct& direct = directs[request.target.bus];
    batch[i].peer = direct.address;
    batch[i].peerPid = direct.pid;
    if (direct.asked) continue;
    direct.asked = true;
    asking.push_back(request.target.bus);
    // Its address, and the process it must be served by.
    Exchange ask;
    ask.call = CallOf(Node{request.target.bus, atspi::kRoot}, "org.a11y.atspi.Application",
                      "GetApplicationBusAddress", nullptr);
    ask.deadline = batch[i].deadline;
    batch.push_back(std::move(ask));
    Exchange pid;
    Variant name(g_variant_ref_sink(g_variant_new("(s)", request.target.bus.c_str())));
    pid.call = CallOf(Node{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", name.get());
    pid.deadline = batch[i].deadline;
    batch.push_back(std::move(pid));
  }
  if (!ExchangeOverWire(address, batch)) return false;
  // What an application's own address could not take goes over the bus.
  std::vector<size_t> again;
  for (size_t i = 0; i < sendable.size(); ++i) {
    if (!batch[i].peerFailed) continue;
    directs[sendable[i].first->target.bus].address.clear();
    batch[i].peer.clear();
    batch[i].peerFailed = false;
    again.push_back(i);
  }
  if (!again.empty()) {
    std::vector<Exchange> retry(again.size());
    for (size_t j = 0; j < again.size(); ++j) retry[j] = std::move(batch[again[j]]);
    if (!ExchangeOverWire(address, retry)) return false;
    for (size_t j = 0; j < again.size(); ++j) batch[again[j]] = std::move(retry[j]);
  }
  for (size_t j = 0; j < asking.size(); ++j) {
    Variant reply = BodyOf(batch[sendable.size() + 2 * j].reply.get(), "(s)");
    Variant process = BodyOf(batch[sendable.size() + 2 * j + 1].reply.get(), "(u)");
    const gchar* own = nullptr;
    guint32 pid = 0;
    if (reply) g_variant_get(reply.get(), "(&s)", &own);
    if (process) g_variant_get(process.get(), "(u)", &pid);
    if (own == nullptr || *own == '\0' || std::strlen(own) >= kLongestAddress || pid == 0 || pid > G_MAXINT32) {
      continue;
    }
    directs[asking[j]].address = own;
    directs[asking[j]].pid = static_cast<int32_t>(pid);
  }
  for (size_t i = 0; i < sendable.size(); ++i) {
    Calls::Request& request = *sendable[i].first;
    request.timedOut = batch[i].timedOut;
    GDBusMessage* reply = batch[i].reply.get();
    request.remoteError = reply != nullptr && g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR;
    request.reply = BodyOf(reply, request.replyType.c_str());
  }
  return true;
}

// Sends `sendable` over GDBus, and waits for every answer on a context of
// the batch's own.
void SendOverGDBus(GDBusConnection* bus, const Sendable& sendable) {
  GMainContext* context = RequestContext();
  g_main_context_push_thread_default(context);
  int pending = 0;
  for (const auto& [pointer, timeout] : sendable) {
    Calls::Request& request = *pointer;
    ++pending;
    g_dbus_connection_call(bus, request.target.bus.c_str(), request.target.path.c_str(),
                           request.interface.c_str(), request.method.c_str(), request.parameters.get(),
                           G_VARIANT_TYPE(request.replyType.c_str()),
                           AutoStarts(request.target) ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           static_cast<gint>(timeout.count()), nullptr, OnReply,
                           new Slot{&request.reply, &request.timedOut, &request.remoteError, &pending});
  }
  // Every call ends by its timeout at the latest, so this ends too.
  while (pending > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
}

}  // namespace

AskedAhead::AskedAhead(const Node& element) : element_(element) {
  if (CurrentAhead() == nullptr) CurrentAhead() = this;
}

AskedAhead::~AskedAhead() {
  if (CurrentAhead() != this) return;
  CurrentAhead() = nullptr;
  if (!recording_) return;
  auto& recorded = Recorded();
  if (recorded.size() >= kAheadKept && recorded.find(element_) == recorded.end()) recorded.clear();
  recorded[element_] = std::move(recorded_);
}

void AskedAhead::AddTo(Calls& first) {
  if (CurrentAhead() != this) return;
  auto found = Recorded().find(element_);
  if (found == Recorded().end()) return;
  for (const Calls::Request& request : found->second) {
    const size_t index = first.Add(request.target, request.interface.c_str(), request.method.c_str(),
                                   request.parameters.get(), request.replyType.c_str());
    asked_.push_back(Ahead{KeyOf(request), index});
  }
}

void AskedAhead::Answered(const Calls& first) {
  if (CurrentAhead() != this) return;
  for (const Ahead& ahead : asked_) {
    GVariant* reply = first.Reply(ahead.index);
    if (reply != nullptr) answers_.emplace(ahead.key, Variant(g_variant_ref(reply)));
  }
  recording_ = true;
}

void Calls::Send() {
  GDBusConnection* bus = AccessibilityBus();
  if (bus == nullptr || requests_.empty()) return;
  AskedAhead* ahead = CurrentAhead();
  if (ahead != nullptr && !ahead->recording_) ahead = nullptr;
  Sendable sendable;
  for (Request& request : requests_) {
    if (ahead != nullptr) {
      const std::string key = KeyOf(request);
      if (ahead->recorded_.size() < kMostAhead) {
        Request copy;
        copy.target = request.target;
        copy.interface = request.interface;
        copy.method = request.method;
        if (request.parameters) copy.parameters.reset(g_variant_ref(request.parameters.get()));
        copy.replyType = request.replyType;
        ahead->recorded_.push_back(std::move(copy));
      }
      auto answered = ahead->answers_.find(key);
      if (answered != ahead->answers_.end()) {
        request.reply = std::move(answered->second);
        ahead->answers_.erase(answered);
        continue;
      }
    }
    if (request.target.empty() || !g_dbus_is_name(request.target.bus.c_str()) ||
        !g_variant_is_object_path(request.target.path.c_str()) || !Answering(request.target.bus)) {
      continue;
    }
    const std::chrono::milliseconds timeout = CurrentBudget().Take();
    if (timeout.count() <= 0) break;
    sendable.emplace_back(&request, timeout);
  }
  if (sendable.empty()) return;
  std::unordered_set<std::string> asked;
  for (auto& [request, timeout] : sendable) asked.insert(request->target.bus);
  if (!SendOverWire(sendable)) SendOverGDBus(bus, sendable);
  for (const std::string& application : asked) {
    const bool silent = std::any_of(requests_.begin(), requests_.end(), [&](const Request& request) {
      return request.target.bus == application && request.timedOut;
    });
    if (silent) {
      Unanswered(application);
    } else {
      Answered(application);
    }
  }
}

GVariant* Calls::Reply(size_t index) const {
  return index < requests_.size() ? requests_[index].reply.get() : nullptr;
}

Variant Calls::Property(size_t index, const char* type) const {
  GVariant* reply = Reply(index);
  if (reply == nullptr) return Variant();
  Variant value(g_variant_get_child_value(reply, 0));
  Variant inner(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE(type))) return Variant();
  return inner;
}

bool Calls::AllAnswered() const {
  return std::all_of(requests_.begin(), requests_.end(), [](const Request& request) { return request.reply != nullptr; });
}

Variant Ask(const Node& target, const char* interface, const char* method, GVariant* parameters,
            const char* replyType) {
  Calls calls;
  calls.Add(target, interface, method, parameters, replyType);
  calls.Send();
  GVariant* reply = calls.Reply(0);
  return Variant(reply != nullptr ? g_variant_ref(reply) : nullptr);
}

Variant AskProperty(const Node& target, const char* interface, const char* name, const char* type) {
  Calls calls;
  calls.AddProperty(target, interface, name);
  calls.Send();
  return calls.Property(0, type);
}

Node NodeOf(GVariant* reference) {
  if (reference == nullptr || !g_variant_is_of_type(reference, G_VARIANT_TYPE("(so)"))) return Node();
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reference, "(&s&o)", &bus, &path);
  if (bus == nullptr || path == nullptr || g_strcmp0(path, atspi::kNullPath) == 0) return Node();
  return Node{bus, path};
}

bool HasState(GVariant* words, int state) {
  if (words == nullptr || !g_variant_is_of_type(words, G_VARIANT_TYPE("au"))) return false;
  gsize count = 0;
  const auto* values = static_cast<const guint32*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
  const gsize word = static_cast<gsize>(state / 32);
  return word < count && (values[word] & (1u << (state % 32))) != 0;
}

bool HasInterface(GVariant* names, const char* name) {
  if (names == nullptr || !g_variant_is_of_type(names, G_VARIANT_TYPE("as"))) return false;
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const gchar* each = nullptr;
  while (g_variant_iter_next(&iter, "&s", &each)) {
    if (g_strcmp0(each, name) == 0) return true;
  }
  return false;
}

}  // namespace linux_backend
}  // namespace selection
