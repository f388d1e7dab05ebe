// What a read asks ahead (ask_ahead.h): what each element's last read asked
// after its first batch, bounded, and the answers taken once.
#include "linux/ask_ahead.h"

#include <utility>

#include "linux/connections.h"

namespace selection {
namespace linux_backend {

namespace {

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
// A read's element and kind.
using Key = std::pair<Node, unsigned>;
struct KeyHash {
  size_t operator()(const Key& key) const { return NodeHash()(key.first) ^ (std::hash<unsigned>()(key.second) << 1); }
};

std::unordered_map<Key, std::vector<Calls::Request>, KeyHash>& Recorded() {
  static auto* recorded = new std::unordered_map<Key, std::vector<Calls::Request>, KeyHash>();
  return *recorded;
}

// The AskedAhead of the read running now, if any.
AskedAhead*& CurrentAhead() {
  static AskedAhead* current = nullptr;
  return current;
}

}  // namespace

AskedAhead::AskedAhead(const Node& element, unsigned kind) : element_(element), kind_(kind) {
  if (CurrentAhead() == nullptr) CurrentAhead() = this;
}

AskedAhead::~AskedAhead() {
  if (CurrentAhead() != this) return;
  CurrentAhead() = nullptr;
  if (!recording_) return;
  auto& recorded = Recorded();
  const Key key{element_, kind_};
  if (recorded.size() >= kAheadKept && recorded.find(key) == recorded.end()) recorded.clear();
  recorded[key] = std::move(recorded_);
}

void AskedAhead::AddTo(Calls& first) {
  if (CurrentAhead() != this) return;
  auto found = Recorded().find(Key{element_, kind_});
  if (found == Recorded().end()) return;
  // A request the batch holds already is not asked twice: its answer serves both.
  std::unordered_map<std::string, size_t> held;
  for (size_t i = 0; i < first.size(); ++i) held.emplace(KeyOf(first.request(i)), i);
  for (const Calls::Request& request : found->second) {
    std::string key = KeyOf(request);
    auto same = held.find(key);
    const size_t index = same != held.end()
                             ? same->second
                             : first.Add(request.target, request.interface.c_str(), request.method.c_str(),
                                         request.parameters.get(), request.replyType.c_str());
    held.emplace(key, index);
    asked_.push_back(Ahead{std::move(key), index});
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

AskedAhead* AskedAhead::Recording() {
  AskedAhead* ahead = CurrentAhead();
  return ahead != nullptr && ahead->recording_ ? ahead : nullptr;
}

bool AskedAhead::Take(Calls::Request& request) {
  const std::string key = KeyOf(request);
  if (recorded_.size() < kMostAhead) {
    Calls::Request copy;
    copy.target = request.target;
    copy.interface = request.interface;
    copy.method = request.method;
    if (request.parameters) copy.parameters.reset(g_variant_ref(request.parameters.get()));
    copy.replyType = request.replyType;
    recorded_.push_back(std::move(copy));
  }
  auto answered = answers_.find(key);
  if (answered == answers_.end()) return false;
  request.reply = std::move(answered->second);
  answers_.erase(answered);
  return true;
}

}  // namespace linux_backend
}  // namespace selection
