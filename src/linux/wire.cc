// The requests' own connection to the accessibility bus: a Unix socket,
// EXTERNAL authentication, and messages to and from bytes by GIO.
#include "linux/wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>

namespace selection {
namespace linux_backend {

namespace {

// The longest message the D-Bus specification allows; a longer one is a
// broken stream.
constexpr gssize kLongestMessage = gssize{1} << 27;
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

enum class Phase {
  kClosed,          // no socket: the next batch connects
  kAuthenticating,  // the bus has not agreed yet; messages are held
  kReady,
  kRefused,         // this bus cannot be spoken to this way
};

class Wire {
 public:
  // Makes ready to exchange with the bus at `address`: false when the wire
  // cannot speak to it (the batch goes over GDBus).
  bool Open(const std::string& address) {
    if (address != address_) {
      Close();
      address_ = address;
      refused_ = false;
    }
    if (refused_) return false;
    if (phase_ == Phase::kAuthenticating && Clock::now() - opened_ > kRequestTimeout) Close();
    if (out_.size() + held_.size() > kMostUnwritten) Close();
    if (phase_ != Phase::kClosed) return true;
    SocketAddress target;
    if (!ParseAddress(address, target)) {
      refused_ = true;
      return false;
    }
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return true;  // fails this batch; tried again by the next
    // A Unix socket connects at once or not at all (EAGAIN: the bus's
    // backlog is full), never in the background.
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0) {
      Close();
      return true;
    }
    phase_ = Phase::kAuthenticating;
    opened_ = Clock::now();
    out_ = Authentication();
    // The bus's first message must be Hello.
    Object<GDBusMessage> hello(g_dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus", "Hello"));
    held_.clear();
    Hold(hello.get());
    return true;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    phase_ = Phase::kClosed;
    in_.clear();
    in_.shrink_to_fit();
    out_.clear();
    held_.clear();
  }

  bool Refused() const { return refused_; }
  bool Connected() const { return fd_ >= 0; }

  // Queues `message` with the next serial; false when it cannot be written.
  bool Hold(GDBusMessage* message) {
    if (++serial_ == 0) ++serial_;
    g_dbus_message_set_serial(message, serial_);
    gsize size = 0;
    Error error;
    Chars blob(reinterpret_cast<gchar*>(
        g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, error.out())));
    if (!blob) return false;
    (phase_ == Phase::kReady ? out_ : held_).append(blob.get(), size);
    return true;
  }

  // Waits until `until` for the socket, writes what it can, reads what came,
  // and hands each whole message read to `received`; false once the
  // connection broke or the bus refused it.
  template <typename Received>
  bool Turn(Clock::time_point until, Received received) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    const int timeout = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    pollfd watched{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    const int ready = poll(&watched, 1, timeout);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    if ((watched.revents & POLLOUT) != 0 && !Write()) return Broken();
    if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Read()) return Broken();
    if (phase_ == Phase::kAuthenticating && !Agreed()) return phase_ != Phase::kRefused && (fd_ >= 0);
    return phase_ != Phase::kReady || Messages(received);
  }

 private:
  bool Broken() {
    Close();
    return false;
  }

  bool Write() {
    while (!out_.empty()) {
      const ssize_t sent = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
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
        if (needed > 0 && static_cast<size_t>(needed) > in_.size()) {
          want = std::max(want, static_cast<size_t>(needed) - in_.size());
        }
      }
      in_.resize(start + want);
      const ssize_t got = recv(fd_, &in_[start], want, 0);
      in_.resize(start + static_cast<size_t>(std::max<ssize_t>(got, 0)));
      if (got == 0) return false;
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (static_cast<size_t>(got) < want) return true;
    }
  }

  // Reads the bus's answer to the authentication: "OK <guid>" lets the
  // held messages go; anything else refuses this bus.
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
    refused_ = true;
    Close();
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
    if (!whole) return Broken();
    in_.erase(0, taken);
    if (in_.empty() && in_.capacity() > kKeptBuffer) in_.shrink_to_fit();
    return true;
  }

  std::string address_;
  bool refused_ = false;
  int fd_ = -1;
  Phase phase_ = Phase::kClosed;
  Clock::time_point opened_;
  guint32 serial_ = 0;
  std::string in_;    // read, not yet taken
  std::string out_;   // to write
  std::string held_;  // messages waiting for the bus to agree
};

Wire& TheWire() {
  static Wire* wire = new Wire();
  return *wire;
}

}  // namespace

bool ExchangeOverWire(const std::string& address, std::vector<Exchange>& batch) {
  Wire& wire = TheWire();
  if (!wire.Open(address)) return false;
  std::unordered_map<guint32, Exchange*> waiting;
  if (wire.Connected()) {
    for (Exchange& exchange : batch) {
      if (wire.Hold(exchange.call.get())) waiting.emplace(g_dbus_message_get_serial(exchange.call.get()), &exchange);
    }
  }
  const auto received = [&waiting](Object<GDBusMessage> message) {
    const GDBusMessageType type = g_dbus_message_get_message_type(message.get());
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return;
    auto found = waiting.find(g_dbus_message_get_reply_serial(message.get()));
    if (found == waiting.end()) return;  // a late answer, or Hello's
    found->second->reply = std::move(message);
    waiting.erase(found);
  };
  while (!waiting.empty()) {
    Clock::time_point until = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->second->deadline <= now) {
        it->second->timedOut = true;
        it = waiting.erase(it);
      } else {
        until = std::min(until, it->second->deadline);
        ++it;
      }
    }
    if (waiting.empty()) break;
    if (!wire.Turn(until, received)) {
      // Refused before anything was sent: GDBus takes the batch.
      if (wire.Refused()) return false;
      break;
    }
  }
  return true;
}

void CloseWire() { TheWire().Close(); }

}  // namespace linux_backend
}  // namespace selection
