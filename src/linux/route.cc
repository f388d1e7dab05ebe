// The route of a batch: an application's own address, known and not failed
// lately, or the bus.
#include "linux/route.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "linux/atspi.h"
#include "linux/quiet.h"

namespace selection {
namespace linux_backend {

namespace {

// What is known of each application's own address for requests, by bus
// name: asked once, beside its first batch. Backend thread only; never destroyed.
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

// The applications whose own address could not be spoken to lately.
QuietPeriods<std::string>& Unreachable() {
  static auto* unreachable = new QuietPeriods<std::string>();
  return *unreachable;
}

// An application of its own on the bus, that may listen for connections.
bool MayListen(const std::string& application) {
  return application != atspi::kRegistry && application != "org.freedesktop.DBus";
}

MethodCall CallTo(const std::string& destination, const char* path, const char* interface, const char* member,
                  GVariant* parameters = nullptr) {
  MethodCall call;
  call.destination = destination;
  call.path = path;
  call.interface = interface;
  call.member = member;
  if (parameters != nullptr) call.parameters.reset(g_variant_ref_sink(parameters));
  return call;
}

}  // namespace

void Route(const std::string& bus, std::vector<Exchange>& batch) {
  if (batch.empty()) return;
  auto& directs = Directs();
  if (directs.size() > kMostDirects) directs.clear();
  const size_t requests = batch.size();
  // Only a batch to one application (a read) goes to its own address: a
  // batch to many (the search for the front one) goes over the bus, so that
  // the few connections kept are the ones reads use.
  const std::string application = batch.front().call.destination;  // a copy: the batch grows
  const bool one = MayListen(application) && std::all_of(batch.begin(), batch.end(), [&](const Exchange& each) {
                     return each.call.destination == application;
                   });
  bool asking = false;
  if (one) {
    Direct& direct = directs[application];
    const bool reachable = Unreachable().MayAsk(application);
    for (Exchange& exchange : batch) {
      exchange.peer = reachable ? direct.address : std::string();
      exchange.peerPid = direct.pid;
    }
    if (!direct.asked) {
      direct.asked = asking = true;
      // Its address, and the process it must be served by.
      Exchange ask;
      ask.call = CallTo(application, atspi::kRoot, "org.a11y.atspi.Application", "GetApplicationBusAddress");
      ask.deadline = batch.front().deadline;
      Exchange pid;
      pid.call = CallTo("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", g_variant_new("(s)", application.c_str()));
      pid.deadline = ask.deadline;
      batch.push_back(std::move(ask));
      batch.push_back(std::move(pid));
    }
  }
  ExchangeBatch(bus, batch);
  // What the application's own address could not take goes over the bus.
  std::vector<size_t> again;
  for (size_t i = 0; i < requests; ++i) {
    if (!batch[i].peerFailed) continue;
    batch[i].peer.clear();
    batch[i].peerFailed = false;
    again.push_back(i);
  }
  if (!again.empty()) {
    Unreachable().Silent(application);
    std::vector<Exchange> retry(again.size());
    for (size_t j = 0; j < again.size(); ++j) retry[j] = std::move(batch[again[j]]);
    ExchangeBatch(bus, retry);
    for (size_t j = 0; j < again.size(); ++j) batch[again[j]] = std::move(retry[j]);
  } else if (one && !batch.front().peer.empty()) {
    Unreachable().Answered(application);
  }
  if (!asking) return;
  Variant reply = BodyOf(batch[requests].reply.get(), "(s)");
  Variant process = BodyOf(batch[requests + 1].reply.get(), "(u)");
  batch.resize(requests);
  const gchar* own = nullptr;
  guint32 pid = 0;
  if (reply) g_variant_get(reply.get(), "(&s)", &own);
  if (process) g_variant_get(process.get(), "(u)", &pid);
  if (own == nullptr || *own == '\0' || std::strlen(own) >= kLongestAddress || pid == 0 || pid > G_MAXINT32) return;
  Direct& direct = directs[application];
  direct.address = own;
  direct.pid = static_cast<int32_t>(pid);
}

void ForgetRoute(const std::string& application) {
  Unreachable().Forget(application);
  auto direct = Directs().find(application);
  if (direct == Directs().end()) return;
  if (!direct->second.address.empty()) CloseConnections(direct->second.address);
  Directs().erase(direct);
}

void ForgetRoutes() {
  Unreachable().Clear();
  Directs().clear();
}

}  // namespace linux_backend
}  // namespace selection
