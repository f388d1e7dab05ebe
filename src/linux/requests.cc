// Requests to applications: batches within the running call's bounds, sent
// by their route (route.h), no request for text to a password field, the
// answers asked ahead taken (ask_ahead.h), and which applications answer
// (quiet.h's periods).
#include "linux/requests.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "linux/ask_ahead.h"
#include "linux/bus.h"
#include "linux/connections.h"
#include "linux/quiet.h"
#include "linux/route.h"

namespace selection {
namespace linux_backend {

namespace {

// What is noted of an application that did not answer, while it is left alone.
struct Hearing {
  bool heard = false;    // heard from since its last unanswered request
  bool pinging = false;  // a ping is on its way to it
};

// Applications that did not answer their last request, by bus name. Backend
// thread only; never destroyed.
QuietPeriods<std::string, Hearing>& Silent() {
  static auto* silent = new QuietPeriods<std::string, Hearing>();
  return *silent;
}

// Asks the bus whether `application` answers at all; its answer counts as
// being heard from.
void Ping(const std::string& application, Hearing& hearing) {
  if (hearing.pinging) return;
  hearing.pinging = true;
  PingApplication(application, [application](bool answered) {
    Hearing* found = Silent().NoteOf(application);
    if (found == nullptr) return;
    found->pinging = false;
    if (answered) found->heard = true;
  });
}

// `application` answered a request, maybe with an error.
void Answered(const std::string& application) {
  Silent().Answered(application);
  if (Hearing* hearing = Silent().NoteOf(application)) hearing->heard = true;
}

// `application` let a request's time run out.
void Unanswered(const std::string& application) {
  Hearing& hearing = Silent().Silent(application);
  hearing.heard = false;
  Ping(application, hearing);
}

}  // namespace

bool Answering(const std::string& application) {
  Hearing* hearing = Silent().NoteOf(application);
  if (hearing == nullptr) return true;
  if (!Silent().MayAsk(application)) return false;
  if (hearing->heard) return true;
  Ping(application, *hearing);
  return false;
}

std::optional<Clock::time_point> LeftAloneUntil(const std::string& application) {
  if (Answering(application)) return std::nullopt;
  return Silent().Until(application);
}

void HeardFrom(const std::string& application) {
  if (Hearing* hearing = Silent().NoteOf(application)) hearing->heard = true;
}

void ForgetApplication(const std::string& application) {
  if (application.empty()) {
    Silent().Clear();
    ForgetRoutes();
    CloseConnections();
    return;
  }
  Silent().Forget(application);
  ForgetRoute(application);
}

size_t Calls::Add(const Node& target, const char* interface, const char* method, GVariant* parameters,
                  const char* replyType, When when) {
  Request request;
  request.when = when;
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

// Sends `sendable` over the requests' connections, by its route.
void SendOverConnections(const Sendable& sendable) {
  const std::string& address = AccessibilityBusAddress();
  if (address.empty() || sendable.empty()) return;
  std::vector<Exchange> batch(sendable.size());
  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < sendable.size(); ++i) {
    const Calls::Request& request = *sendable[i].first;
    batch[i].call = CallOf(request.target, request.interface, request.method, request.parameters.get());
    batch[i].deadline = now + sendable[i].second;
  }
  Route(address, batch);
  for (size_t i = 0; i < sendable.size(); ++i) {
    Calls::Request& request = *sendable[i].first;
    request.timedOut = batch[i].timedOut;
    DBusMessage* reply = batch[i].reply.get();
    request.remoteError = reply != nullptr && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR;
    request.reply = BodyOf(reply, request.replyType.c_str());
  }
}

// Whether `request` asks for text, or for anything of the Text interface
// (its selections, their places, the character count): none of it goes to a
// password field.
bool AsksText(const Calls::Request& request) {
  if (request.interface == atspi::kText || request.interface == "org.a11y.atspi.EditableText") return true;
  if (request.interface != "org.freedesktop.DBus.Properties" || !request.parameters) return false;
  const gchar* interface = nullptr;
  if (!g_variant_is_of_type(request.parameters.get(), G_VARIANT_TYPE("(ss)"))) return true;
  g_variant_get(request.parameters.get(), "(&s&s)", &interface, nullptr);
  return g_strcmp0(interface, atspi::kText) == 0 || g_strcmp0(interface, "org.a11y.atspi.EditableText") == 0;
}

bool IsRoleRequest(const Calls::Request& request) {
  return request.interface == atspi::kAccessible && request.method == "GetRole";
}

// The roles of the objects this call has been told, which is what lets a
// request for text go to them. Forgotten when the next call starts.
class RolesThisCall {
 public:
  bool Known(const Node& object) {
    Refresh();
    return roles_.find(object) != roles_.end();
  }
  bool PasswordField(const Node& object) {
    Refresh();
    auto found = roles_.find(object);
    return found != roles_.end() && found->second == atspi::kRolePasswordText;
  }
  // Takes the role of each answered GetRole of `sent`.
  void Learn(const Sendable& sent) {
    Refresh();
    for (const auto& [request, timeout] : sent) {
      if (!IsRoleRequest(*request) || !request->reply) continue;
      if (roles_.size() >= kMostRoles) roles_.clear();
      guint32 role = 0;
      g_variant_get(request->reply.get(), "(u)", &role);
      roles_[request->target] = role;
    }
  }

 private:
  static constexpr size_t kMostRoles = 4096;
  void Refresh() {
    if (budget_ == &CurrentBudget() && queued_ == CallQueued()) return;
    budget_ = &CurrentBudget();
    queued_ = CallQueued();
    roles_.clear();
  }
  const Budget* budget_ = nullptr;
  Clock::time_point queued_;
  std::unordered_map<Node, guint32, NodeHash> roles_;
};

RolesThisCall& CallRoles() {
  static auto* roles = new RolesThisCall();
  return *roles;
}

}  // namespace

void Calls::Send() {
  if (AccessibilityBus() == nullptr || requests_.empty()) return;
  AskedAhead* ahead = AskedAhead::Recording();
  Sendable sendable;
  for (Request& request : requests_) {
    if (ahead != nullptr && ahead->Take(request)) continue;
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
  // A request for text waits for its object's role this call, asked first
  // where the batch does not ask it already, and goes only to an object
  // that is no password field.
  Sendable first;
  Sendable waiting;
  Sendable withText;
  std::deque<Request> roles;  // the roles asked for that
  std::unordered_set<Node, NodeHash> rolesAsked;
  for (auto& each : sendable) {
    if (IsRoleRequest(*each.first)) rolesAsked.insert(each.first->target);
  }
  for (auto& each : sendable) {
    const Node& target = each.first->target;
    if (!AsksText(*each.first)) {
      (each.first->when == When::kWithText ? withText : first).push_back(each);
      continue;
    }
    if (CallRoles().Known(target)) {
      if (!CallRoles().PasswordField(target)) first.push_back(each);
      continue;
    }
    waiting.push_back(each);
    if (!rolesAsked.insert(target).second) continue;
    const std::chrono::milliseconds timeout = CurrentBudget().Take();
    if (timeout.count() <= 0) continue;
    roles.emplace_back();
    Request& role = roles.back();
    role.target = target;
    role.interface = atspi::kAccessible;
    role.method = "GetRole";
    role.replyType = "(u)";
    first.emplace_back(&role, timeout);
  }
  if (waiting.empty()) first.insert(first.end(), withText.begin(), withText.end());
  SendOverConnections(first);
  CallRoles().Learn(first);
  Sendable then;
  const auto take = [&then](Request* request, std::chrono::milliseconds timeout) {
    const std::chrono::milliseconds left = std::min(timeout, CurrentBudget().Left());
    if (left.count() > 0) then.emplace_back(request, left);
  };
  if (!waiting.empty()) {
    // Not to an application that let the first round trip's time run out.
    std::unordered_set<std::string> silent;
    for (const auto& [request, timeout] : first) {
      if (request->timedOut) silent.insert(request->target.bus);
    }
    for (auto& [request, timeout] : withText) {
      if (silent.count(request->target.bus) == 0) take(request, timeout);
    }
  }
  for (auto& [request, timeout] : waiting) {
    if (!CallRoles().Known(request->target) || CallRoles().PasswordField(request->target)) continue;
    take(request, timeout);
  }
  if (!then.empty()) SendOverConnections(then);
  CallRoles().Learn(then);
  for (const std::string& application : asked) {
    const auto silent = [&application](const Request& request) {
      return request.target.bus == application && request.timedOut;
    };
    if (std::any_of(roles.begin(), roles.end(), silent)) {
      Unanswered(application);
      continue;
    }
    const bool unanswered = std::any_of(requests_.begin(), requests_.end(), silent);
    if (unanswered) {
      Unanswered(application);
    } else {
      Answered(application);
    }
  }
}

bool KnownPasswordField(const Node& object) { return CallRoles().PasswordField(object); }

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
