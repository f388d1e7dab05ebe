// The requests' own connections, to the accessibility bus and to
// applications' own sockets: Unix sockets, EXTERNAL authentication, and
// messages to and from bytes by GIO.
#include "linux/wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

namespace selection {
namespace linux_backend {

namespace {

// The longest message D-Bus allows (2^27 bytes); a longer one is a
// broken stream.
constexpr gssize kLongestMessage = gssize{1} << 27;
// How long an application's own socket may take to agree to the
// authentication before its requests go over the bus instead.
constexpr std::chrono::milliseconds kPeerAgreement{250};
// How much is read at a time when a message's length is not known yet.
constexpr size_t kReadChunk = 64 * 1024;
// A buffer left this large by a long answer is given back once empty.
constexpr size_t kKeptBuffer = 1024 * 1024;
// A bus that has not read this much of what was written to it, or has not
// agreed to the authentication within a request's time, is connected to
// again: what waits for it stays bounded.
constexpr size_t kMostUnwritten = 1024 * 1024;

// Where a Unix socket address of a D-Bus address points.
struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// Reads the first entry of a D-Bus address list ("unix:path=...",
// "unix:abstract=..."), values unescaped; false for any other transport.
bool ParseAddress(const std::string& list, SocketAddress& out) {
  const std::string entry = list.substr(0, list.find(';'));
  if (entry.compare(0, 5, "unix:") != 0) return false;
  std::string path;
  bool abstract = false;
  size_t at = 5;
  while (at <= entry.size()) {
    size_t end = entry.find(',', at);
    if (end == std::string::npos) end = entry.size();
    const std::string pair = entry.substr(at, end - at);
    at = end + 1;
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = pair.substr(0, equals);
    if (key != "path" && key != "abstract") continue;
    Chars value(g_uri_unescape_string(pair.c_str() + equals + 1, nullptr));
    if (!value || !path.empty()) return false;
    path = value.get();
    abstract = key == "abstract";
  }
  // An abstract name takes sun_path's first byte, a NUL.
  if (path.empty() || path.size() + 1 > sizeof(out.address.sun_path)) return false;
  out.address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  std::memcpy(out.address.sun_path + offset, path.data(), path.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return true;
}

// "\0AUTH EXTERNAL <the uid's digits in hex>\r\nBEGIN\r\n": the credentials
// byte, then the one mechanism the wire offers, and the start of messages
// once the bus agrees.
std::string Authentication() {
  const std::string uid = std::to_string(getuid());
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : uid) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\nBEGIN\r\n";
}

// The bytes of `call` with serial 1, as GIO makes them: made once for each
// distinct call (reads ask the same things again and again), then copied
// with another serial. Null when GIO cannot make it.
const std::string* BlobOf(const MethodCall& call) {
  constexpr size_t kMostBlobs = 512;
  static auto* blobs = new std::unordered_map<std::string, std::string>();
  std::string key = IdentityOf(call.destination, call.path, call.interface, call.member, call.parameters.get());
  key.append(1, call.autoStart ? '\1' : '\0');
  auto found = blobs->find(key);
  if (found != blobs->end()) return &found->second;
  Object<GDBusMessage> message(g_dbus_message_new_method_call(call.destination.c_str(), call.path.c_str(),
                                                              call.interface.c_str(), call.member.c_str()));
  if (!message) return nullptr;
  if (call.parameters) g_dbus_message_set_body(message.get(), call.parameters.get());
  if (!call.autoStart) g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  g_dbus_message_set_serial(message.get(), 1);
  gsize size = 0;
  Error error;
  Chars bytes(reinterpret_cast<gchar*>(g_dbus_message_to_blob(message.get(), &size, G_DBUS_CAPABILITY_FLAGS_NONE,
                                                              error.out())));
  if (!bytes || size < 16) return nullptr;
  if (blobs->size() >= kMostBlobs) blobs->clear();
  return &blobs->emplace(std::move(key), std::string(bytes.get(), size)).first->second;
}

// Writes `serial` into a message's fixed header (bytes 8 to 11), in the
// byte order its first byte names.
void SetSerial(char* message, guint32 serial) {
  const bool little = message[0] == 'l';
  for (int i = 0; i < 4; ++i) {
    const int shift = 8 * (little ? i : 3 - i);
    message[8 + i] = static_cast<char>((serial >> shift) & 0xff);
  }
}

enum class Phase {
  kClosed,          // no socket: connected to when next needed
  kAuthenticating,  // the other end has not agreed yet; messages are held
  kReady,
  kRefused,         // this address cannot be spoken to this way
};

// One connection: to the bus (which must be told Hello first) or to an
// application's own socket.
class Wire {
 public:
  // `listener`, when not 0, is the process that must be listening at the
  // other end: a socket another process serves (the bus, a service an
  // application names to have it spoken to) is refused.
  Wire(std::string address, bool bus, int32_t listener = 0)
      : address_(std::move(address)), bus_(bus), listener_(listener) {}
  ~Wire() { Close(); }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  const std::string& address() const { return address_; }
  int32_t listener() const { return listener_; }
  bool Refused() const { return phase_ == Phase::kRefused; }
  // Until when the other end may take to agree to the authentication.
  Clock::time_point AgreeBy() const {
    return phase_ == Phase::kAuthenticating ? opened_ + kPeerAgreement : Clock::time_point::max();
  }
  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  short Events() const { return static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)); }

  // Connects when not connected yet: false when this address cannot be
  // spoken to. A failed connection (no one listens) is tried again next time.
  bool Open() {
    if (phase_ == Phase::kRefused) return false;
    if (phase_ == Phase::kAuthenticating && Clock::now() - opened_ > kRequestTimeout) Close();
    if (out_.size() + held_.size() > kMostUnwritten) Close();
    if (phase_ != Phase::kClosed) return true;
    SocketAddress target;
    if (!ParseAddress(address_, target)) {
      phase_ = Phase::kRefused;
      return false;
    }
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return true;
    // A Unix socket connects at once or not at all (EAGAIN: the listener's
    // backlog is full), never in the background.
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0) {
      Close();
      return true;
    }
    if (listener_ != 0) {
      ucred peer{};
      socklen_t length = sizeof(peer);
      if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != listener_) {
        Refuse();
        return false;
      }
    }
    phase_ = Phase::kAuthenticating;
    opened_ = Clock::now();
    out_ = Authentication();
    if (bus_) {
      MethodCall hello;
      hello.destination = hello.interface = "org.freedesktop.DBus";
      hello.path = "/org/freedesktop/DBus";
      hello.member = "Hello";
      hello.autoStart = true;
      Hold(hello);
    }
    return true;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (phase_ != Phase::kRefused) phase_ = Phase::kClosed;
    in_.clear();
    in_.shrink_to_fit();
    out_.clear();
    held_.clear();
  }

  // Queues `call` with the next serial: that serial, or 0 when it cannot be written.
  guint32 Hold(const MethodCall& call) {
    const std::string* blob = BlobOf(call);
    if (blob == nullptr) return 0;
    if (++serial_ == 0) ++serial_;
    std::string& to = phase_ == Phase::kReady ? out_ : held_;
    const size_t at = to.size();
    to += *blob;
    SetSerial(&to[at], serial_);
    return serial_;
  }

  // Writes what it can at once; false once the connection broke.
  bool Flush() { return out_.empty() || Write() || Broken(); }

  // Writes what it can and reads what came, as poll's `revents` say, and
  // hands each whole message read to `received`; false once the connection
  // ended, broke or was refused.
  template <typename Received>
  bool Handle(short revents, Received received) {
    if ((revents & POLLOUT) != 0 && !Write()) return Broken();
    bool ended = false;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) ended = !Read();
    if (phase_ == Phase::kAuthenticating && !Agreed()) return Connected() && !ended ? true : Broken();
    if (phase_ == Phase::kReady && !Messages(received)) return Broken();
    if (ended) return Broken();
    // What the bus agreed to may be written at once.
    if (!out_.empty() && !Write()) return Broken();
    return true;
  }

 private:
  bool Broken() {
    Close();
    return false;
  }

  bool Write() {
    while (!out_.empty()) {
      const ssize_t sent = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      out_.erase(0, static_cast<size_t>(sent));
    }
    return true;
  }

  // Reads what the socket has; false at its end or on an error.
  bool Read() {
    for (;;) {
      const size_t start = in_.size();
      size_t want = kReadChunk;
      if (phase_ == Phase::kReady && in_.size() >= 16) {
        const gssize needed = g_dbus_message_bytes_needed(reinterpret_cast<guchar*>(&in_[0]), 16, nullptr);
        // Grown with what arrives, not with what a header claims.
        if (needed > 0 && static_cast<size_t>(needed) > in_.size()) {
          want = std::max(want, std::min(static_cast<size_t>(needed) - in_.size(), kKeptBuffer));
        }
      }
      in_.resize(start + want);
      const ssize_t got = recv(fd_, &in_[start], want, MSG_DONTWAIT);
      in_.resize(start + static_cast<size_t>(std::max<ssize_t>(got, 0)));
      if (got == 0) return false;
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (static_cast<size_t>(got) < want) return true;
    }
  }

  // Reads the answer to the authentication: "OK <guid>" lets the held
  // messages go; anything else refuses this address.
  bool Agreed() {
    const size_t end = in_.find("\r\n");
    if (end == std::string::npos) {
      if (in_.size() > 512) Refuse();
      return false;
    }
    if (in_.compare(0, 3, "OK ") != 0) {
      Refuse();
      return false;
    }
    in_.erase(0, end + 2);
    phase_ = Phase::kReady;
    out_ += held_;
    held_.clear();
    return true;
  }

  void Refuse() {
    Close();
    phase_ = Phase::kRefused;
  }

  template <typename Received>
  bool Messages(Received received) {
    size_t taken = 0;
    bool whole = true;
    while (in_.size() - taken >= 16) {
      auto* data = reinterpret_cast<guchar*>(&in_[taken]);
      const gssize needed = g_dbus_message_bytes_needed(data, 16, nullptr);
      if (needed < 16 || needed > kLongestMessage) {
        whole = false;
        break;
      }
      if (in_.size() - taken < static_cast<size_t>(needed)) break;
      Error error;
      Object<GDBusMessage> message(g_dbus_message_new_from_blob(data, static_cast<gsize>(needed),
                                                                G_DBUS_CAPABILITY_FLAGS_NONE, error.out()));
      taken += static_cast<size_t>(needed);
      if (!message) {
        whole = false;
        break;
      }
      received(std::move(message));
    }
    if (!whole) return false;
    in_.erase(0, taken);
    if (in_.empty() && in_.capacity() > kKeptBuffer) in_.shrink_to_fit();
    return true;
  }

  const std::string address_;
  const bool bus_;
  const int32_t listener_;
  int fd_ = -1;
  Phase phase_ = Phase::kClosed;
  Clock::time_point opened_;
  guint32 serial_ = 0;
  std::string in_;    // read, not yet taken
  std::string out_;   // to write
  std::string held_;  // messages waiting for the other end to agree
};

// How many applications' own connections are kept open at most; the one
// used least lately is closed to make room.
constexpr size_t kMostPeers = 8;

struct Peer {
  std::unique_ptr<Wire> wire;
  Clock::time_point used;  // when a batch last used it
  uint64_t batch = 0;      // the batch that last used it
};

struct Wires {
  std::unique_ptr<Wire> bus;
  std::vector<Peer> peers;
  uint64_t batch = 0;  // the number of the batch being exchanged
};

Wires& TheWires() {
  static Wires* wires = new Wires();
  return *wires;
}

Wire* BusWire(const std::string& address) {
  Wires& wires = TheWires();
  if (!wires.bus || wires.bus->address() != address) wires.bus = std::make_unique<Wire>(address, true);
  return wires.bus.get();
}

// The connection to `address`, made room for by closing the one used least
// lately that this batch does not use; null when every one is this batch's.
Wire* PeerWire(const std::string& address, int32_t listener) {
  Wires& wires = TheWires();
  auto& peers = wires.peers;
  for (Peer& peer : peers) {
    if (peer.wire->address() == address && peer.wire->listener() == listener) {
      peer.used = Clock::now();
      peer.batch = wires.batch;
      return peer.wire.get();
    }
  }
  if (peers.size() >= kMostPeers) {
    auto oldest = peers.end();
    for (auto it = peers.begin(); it != peers.end(); ++it) {
      if (it->batch != wires.batch && (oldest == peers.end() || it->used < oldest->used)) oldest = it;
    }
    if (oldest == peers.end()) return nullptr;
    peers.erase(oldest);
  }
  peers.push_back(Peer{std::make_unique<Wire>(address, false, listener), Clock::now(), wires.batch});
  return peers.back().wire.get();
}

void DropPeer(const Wire* wire) {
  auto& peers = TheWires().peers;
  peers.erase(std::remove_if(peers.begin(), peers.end(), [wire](const Peer& peer) { return peer.wire.get() == wire; }),
              peers.end());
}

// The calls a batch waits for on one connection, by serial.
struct Waiting {
  Wire* wire;
  std::unordered_map<guint32, Exchange*> calls;
};

}  // namespace

std::string IdentityOf(const std::string& destination, const std::string& path, const std::string& interface,
                       const std::string& member, GVariant* parameters) {
  std::string key;
  key.reserve(destination.size() + path.size() + interface.size() + member.size() + 64);
  key.append(destination).append(1, '\0').append(path).append(1, '\0');
  key.append(interface).append(1, '\0').append(member).append(1, '\0');
  if (parameters != nullptr) {
    key.append(g_variant_get_type_string(parameters)).append(1, '\0');
    key.append(static_cast<const char*>(g_variant_get_data(parameters)), g_variant_get_size(parameters));
  }
  return key;
}

bool ExchangeOverWire(const std::string& bus, std::vector<Exchange>& batch) {
  const bool needsBus = std::any_of(batch.begin(), batch.end(), [](const Exchange& e) { return e.peer.empty(); });
  if (needsBus && !BusWire(bus)->Open()) return false;
  ++TheWires().batch;
  std::vector<Waiting> waiting;
  for (Exchange& exchange : batch) {
    Wire* wire = exchange.peer.empty() ? BusWire(bus) : PeerWire(exchange.peer, exchange.peerPid);
    if (wire == nullptr) {
      exchange.peerFailed = true;  // no room: over the bus
      continue;
    }
    if (!exchange.peer.empty() && !wire->Open()) {
      exchange.peerFailed = true;
      DropPeer(wire);
      continue;
    }
    if (!wire->Connected()) {
      exchange.peerFailed = !exchange.peer.empty();
      continue;
    }
    const guint32 serial = wire->Hold(exchange.call);
    if (serial == 0) continue;
    auto found = std::find_if(waiting.begin(), waiting.end(), [wire](const Waiting& w) { return w.wire == wire; });
    if (found == waiting.end()) found = waiting.insert(waiting.end(), Waiting{wire, {}});
    found->calls.emplace(serial, &exchange);
  }
  // Fails what waits on a connection that broke, was refused or did not
  // agree in time: a peer's calls go over the bus, and the peer is let go.
  const auto giveUp = [](Waiting& each) {
    const bool isBus = each.wire == TheWires().bus.get();
    for (auto& [serial, exchange] : each.calls) exchange->peerFailed = !isBus;
    each.calls.clear();
    if (!isBus) {
      DropPeer(each.wire);
      each.wire = nullptr;
    }
  };
  const auto prune = [&waiting] {
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [](const Waiting& w) { return w.wire == nullptr; }),
                  waiting.end());
  };
  // Written at once: most batches fit in the socket's buffer.
  for (Waiting& each : waiting) {
    if (!each.wire->Flush()) giveUp(each);
  }
  prune();
  bool busRefused = false;
  std::vector<pollfd> watched;
  for (;;) {
    Clock::time_point until = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    watched.clear();
    for (Waiting& each : waiting) {
      const bool isBus = each.wire == TheWires().bus.get();
      if (!isBus && each.wire->AgreeBy() <= now) {
        giveUp(each);
        continue;
      }
      if (!isBus) until = std::min(until, each.wire->AgreeBy());
      for (auto it = each.calls.begin(); it != each.calls.end();) {
        if (it->second->deadline <= now) {
          it->second->timedOut = true;
          it = each.calls.erase(it);
        } else {
          until = std::min(until, it->second->deadline);
          ++it;
        }
      }
      if (!each.calls.empty()) watched.push_back(pollfd{each.wire->fd(), each.wire->Events(), 0});
    }
    prune();
    if (watched.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    const int ready = poll(watched.data(), watched.size(), static_cast<int>((left + 999) / 1000));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    size_t at = 0;
    for (Waiting& each : waiting) {
      if (each.calls.empty()) continue;
      const short revents = watched[at++].revents;
      if (revents == 0) continue;
      auto& calls = each.calls;
      const bool alive = each.wire->Handle(revents, [&calls](Object<GDBusMessage> message) {
        const GDBusMessageType type = g_dbus_message_get_message_type(message.get());
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return;
        auto found = calls.find(g_dbus_message_get_reply_serial(message.get()));
        if (found == calls.end()) return;  // a late answer, or Hello's
        found->second->reply = std::move(message);
        calls.erase(found);
      });
      if (alive) continue;
      if (each.wire == TheWires().bus.get()) busRefused = each.wire->Refused();
      giveUp(each);
    }
    prune();
  }
  // Refused while authenticating, before its calls went: GDBus takes the batch.
  return !busRefused;
}

void CloseWire(const std::string& peer) {
  Wires& wires = TheWires();
  if (peer.empty()) {
    wires.bus.reset();
    wires.peers.clear();
    return;
  }
  wires.peers.erase(std::remove_if(wires.peers.begin(), wires.peers.end(),
                                   [&peer](const Peer& each) { return each.wire->address() == peer; }),
                    wires.peers.end());
}

}  // namespace linux_backend
}  // namespace selection
