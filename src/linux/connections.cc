// The requests' connections over libdbus-1, to the accessibility bus and to
// applications' own sockets: opened without waiting, written and read on
// the backend thread within each request's time, and drained between
// batches; each reply taken only from whom it was asked.
#include "linux/connections.h"

#include <dbus/dbus.h>
#include <errno.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "linux/addresses.h"
#include "linux/messages.h"
#include "linux/replies.h"

namespace selection {
namespace linux_backend {

namespace {

// How long an application's own socket may take to agree to the
// authentication before its requests go over the bus instead.
constexpr std::chrono::milliseconds kPeerAgreement{250};
// A connection that has this much unwritten, or has not agreed to the
// authentication within a request's time, is made again: what waits for
// it stays bounded.
constexpr long kMostUnwritten = 1024 * 1024;
// How many replies to a request to a well-known name are kept while the
// daemon is asked who owns that name.
constexpr size_t kMostCandidates = 4;

// `call` as a message without a serial, made once for each distinct call
// (reads ask the same things again and again) and copied for each send.
// Null when it cannot be made.
DBusMessage* TemplateOf(const MethodCall& call) {
  constexpr size_t kMostTemplates = 512;
  static auto* templates = new std::unordered_map<std::string, Message>();
  std::string key = IdentityOf(call.destination, call.path, call.interface, call.member, call.parameters.get());
  key.append(1, call.autoStart ? '\1' : '\0');
  auto found = templates->find(key);
  if (found != templates->end()) return found->second.get();
  Message made = MethodCallOf(call.destination.c_str(), call.path.c_str(), call.interface.c_str(),
                              call.member.c_str(), call.parameters.get(), call.autoStart);
  if (!made) return nullptr;
  if (templates->size() >= kMostTemplates) templates->clear();
  return templates->emplace(std::move(key), std::move(made)).first->second.get();
}

// A message's bytes as libdbus marshals them.
struct DBusFree {
  void operator()(char* bytes) const { dbus_free(bytes); }
};
using Marshalled = std::unique_ptr<char, DBusFree>;

// The daemon's GetNameOwner of `name`.
MethodCall OwnerLookup(const std::string& name) {
  MethodCall lookup;
  lookup.destination = lookup.interface = kBusDaemon;
  lookup.path = "/org/freedesktop/DBus";
  lookup.member = "GetNameOwner";
  lookup.parameters.reset(g_variant_ref_sink(g_variant_new("(s)", name.c_str())));
  return lookup;
}

// A request awaiting its answer on one connection.
struct Awaited {
  Exchange* exchange = nullptr;
  // For a request over the bus to a well-known name: the unique name the
  // daemon says owns it, once it has said; meanwhile replies wait here.
  std::string owner;
  std::vector<Message> candidates;
  bool lookingUp = false;
  int lookups = 0;
};

class Connection;

// What a batch waits for on one connection: its requests by serial, and
// the owner lookups by serial with the serial of the request each is for.
struct Waiting {
  Connection* connection;
  std::unordered_map<dbus_uint32_t, Awaited> calls;
  std::unordered_map<dbus_uint32_t, dbus_uint32_t> lookups;
};

// One connection: to the bus (which is told Hello first) or to an
// application's own socket.
class Connection {
 public:
  // `listener`, when not 0, is the process that must be listening at the
  // other end: a socket another process serves (the bus, a service an
  // application names to have it spoken to) is refused.
  Connection(std::string address, bool bus, int32_t listener = 0)
      : address_(std::move(address)), bus_(bus), listener_(listener) {}
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& address() const { return address_; }
  int32_t listener() const { return listener_; }
  bool bus() const { return bus_; }
  bool Connected() const { return connection_ != nullptr; }
  int fd() const { return fd_; }
  // What to wait for on its socket: what libdbus's watches ask.
  short Events() const {
    short events = 0;
    if (reading_ != nullptr && dbus_watch_get_enabled(reading_)) events |= POLLIN;
    if (writing_ != nullptr && dbus_watch_get_enabled(writing_)) events |= POLLOUT;
    return events;
  }
  // Until when the other end may take to agree to the authentication.
  Clock::time_point AgreeBy() const {
    return !bus_ && !dbus_connection_get_is_authenticated(connection_) ? opened_ + kPeerAgreement
                                                                         : Clock::time_point::max();
  }
  void Await(Waiting* waiting) { waiting_ = waiting; }

  // Connects when not connected yet, or no longer: false when this address
  // cannot be spoken to. A bus no one listens at is tried again next time.
  bool Open() {
    if (refused_) return false;
    if (connection_ != nullptr) {
      const bool stale = !dbus_connection_get_is_connected(connection_) ||
                         (!dbus_connection_get_is_authenticated(connection_) &&
                          Clock::now() - opened_ > kRequestTimeout) ||
                         dbus_connection_get_outgoing_size(connection_) > kMostUnwritten;
      if (!stale) return true;
      Close();
    }
    std::string entry = address_;
    if (bus_) {
      if (!BusAddressTaken(address_)) return Refuse();
    } else {
      // The probe never waits: libdbus's own connect would, on a listener
      // whose backlog is full.
      std::optional<SocketAddress> own = ParseOwnAddress(address_);
      if (!own || !ListensAt(*own, listener_)) return Refuse();
      entry = own->entry;
    }
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(entry.c_str(), &error);
    dbus_error_free(&error);
    if (connection_ == nullptr) return bus_ ? true : Refuse();
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    dbus_connection_set_max_message_size(connection_, kLongestMessage);
    int fd = -1;
    if (!dbus_connection_get_socket(connection_, &fd) || (!bus_ && !ServedBy(fd, listener_)) ||
        !dbus_connection_set_watch_functions(connection_, &Connection::AddWatch, &Connection::RemoveWatch, nullptr,
                                             this, nullptr) ||
        !dbus_connection_add_filter(connection_, &Connection::Filter, this, nullptr)) {
      Close();
      return bus_ ? true : Refuse();
    }
    filtered_ = true;
    fd_ = fd;
    opened_ = Clock::now();
    if (bus_) {
      Message hello(dbus_message_new_method_call(kBusDaemon, "/org/freedesktop/DBus", kBusDaemon, "Hello"));
      if (hello) dbus_message_set_serial(hello.get(), NextSerial());
      if (!hello || !dbus_connection_send(connection_, hello.get(), nullptr)) {
        Close();
        return true;
      }
    }
    // Between batches whatever arrives is read and dropped.
    watch_ = g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(watch_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Connection::OnReadable)),
                          this, nullptr);
    g_source_attach(watch_, BackendContext());
    return true;
  }

  void Close() {
    if (watch_ != nullptr) {
      g_source_destroy(watch_);
      g_source_unref(watch_);
      watch_ = nullptr;
    }
    if (connection_ != nullptr) {
      if (filtered_) dbus_connection_remove_filter(connection_, &Connection::Filter, this);
      dbus_connection_close(connection_);
      dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
      dbus_connection_unref(connection_);
    }
    connection_ = nullptr;
    reading_ = writing_ = nullptr;
    unsent_.clear();
    filtered_ = false;
    fd_ = -1;
    serial_ = 0;
  }

  // Queues `call` with the next serial, to be written with the other calls
  // queued by Flush: that serial, or 0 when it cannot be sent.
  dbus_uint32_t Send(const MethodCall& call) {
    if (connection_ == nullptr) return 0;
    DBusMessage* made = TemplateOf(call);
    if (made == nullptr) return 0;
    Message message(dbus_message_copy(made));
    if (!message) return 0;
    const dbus_uint32_t serial = NextSerial();
    dbus_message_set_serial(message.get(), serial);
    unsent_.push_back(std::move(message));
    return serial;
  }

  // Writes the calls queued, all in one write where the socket takes them
  // at once (libdbus writes each message on its own); else hands them to
  // libdbus, which writes them as the socket takes them. False when the
  // connection cannot take them: it is closed then.
  bool Flush() {
    if (unsent_.empty()) return true;
    std::vector<Message> calls = std::move(unsent_);
    unsent_.clear();
    if (connection_ == nullptr) return false;
    // Only on a connection whose authentication is done, with nothing of
    // libdbus's own waiting to be written before them.
    if (!dbus_connection_get_is_authenticated(connection_) || dbus_connection_has_messages_to_send(connection_)) {
      for (Message& call : calls) {
        if (!dbus_connection_send(connection_, call.get(), nullptr)) return false;
      }
      return true;
    }
    std::vector<Marshalled> bytes;
    std::vector<iovec> parts;
    bytes.reserve(calls.size());
    parts.reserve(calls.size());
    size_t total = 0;
    for (Message& call : calls) {
      char* marshalled = nullptr;
      int length = 0;
      if (!dbus_message_marshal(call.get(), &marshalled, &length)) return false;
      bytes.emplace_back(marshalled);
      parts.push_back(iovec{marshalled, static_cast<size_t>(length)});
      total += static_cast<size_t>(length);
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    ssize_t written = -1;
    do {
      written = sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (written < 0 && errno == EINTR);
    // What a socket does not take at once would have to be written before
    // anything libdbus writes: a connection whose other end does not read
    // is made again instead.
    if (written == static_cast<ssize_t>(total)) return true;
    Close();
    return false;
  }

  // Reads and writes what the socket `ready` for, as libdbus's watches ask,
  // and hands each message read to the filter; false once the connection is
  // gone.
  bool Pump(short ready) {
    if (connection_ == nullptr) return false;
    unsigned int flags = 0;
    if ((ready & POLLHUP) != 0) flags |= DBUS_WATCH_HANGUP;
    if ((ready & POLLERR) != 0) flags |= DBUS_WATCH_ERROR;
    const unsigned int problems = flags;
    if ((ready & POLLIN) != 0 || problems != 0) {
      if (reading_ != nullptr && dbus_watch_get_enabled(reading_)) {
        dbus_watch_handle(reading_, flags | ((ready & POLLIN) != 0 ? DBUS_WATCH_READABLE : 0));
      }
    }
    if (connection_ == nullptr) return false;
    if ((ready & POLLOUT) != 0 || problems != 0) {
      if (writing_ != nullptr && dbus_watch_get_enabled(writing_)) {
        dbus_watch_handle(writing_, flags | ((ready & POLLOUT) != 0 ? DBUS_WATCH_WRITABLE : 0));
      }
    }
    Dispatch();
    return connection_ != nullptr && dbus_connection_get_is_connected(connection_) && Flush();
  }

  // Hands each message read already to the filter.
  void Dispatch() {
    if (connection_ == nullptr) return;
    while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }

 private:
  bool Refuse() {
    Close();
    refused_ = true;
    return false;
  }

  // The serial of the next call: every call of this connection's, Hello's
  // too, has one of these (libdbus numbers only the replies it makes itself).
  dbus_uint32_t NextSerial() {
    if (++serial_ == 0) serial_ = 1;
    return serial_;
  }

  // libdbus's watches on the socket, one for reading and one for writing.
  static dbus_bool_t AddWatch(DBusWatch* watch, void* data) {
    auto* self = static_cast<Connection*>(data);
    if ((dbus_watch_get_flags(watch) & DBUS_WATCH_READABLE) != 0) self->reading_ = watch;
    if ((dbus_watch_get_flags(watch) & DBUS_WATCH_WRITABLE) != 0) self->writing_ = watch;
    return TRUE;
  }
  static void RemoveWatch(DBusWatch* watch, void* data) {
    auto* self = static_cast<Connection*>(data);
    if (self->reading_ == watch) self->reading_ = nullptr;
    if (self->writing_ == watch) self->writing_ = nullptr;
  }

  static gboolean OnReadable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<Connection*>(data);
    short ready = 0;
    if ((condition & G_IO_IN) != 0) ready |= POLLIN;
    if ((condition & G_IO_HUP) != 0) ready |= POLLHUP;
    if ((condition & G_IO_ERR) != 0) ready |= POLLERR;
    if (self->Pump(ready)) return G_SOURCE_CONTINUE;
    self->Close();
    return G_SOURCE_REMOVE;
  }

  // Replies go to the batch waiting, if any, and are dropped otherwise; a
  // method call to the module is left to libdbus (Peer's answered, any
  // other refused); signals are dropped.
  static DBusHandlerResult Filter(DBusConnection*, DBusMessage* message, void* data) {
    const int type = dbus_message_get_type(message);
    if (type == DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
      static_cast<Connection*>(data)->Received(message);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  void Received(DBusMessage* message) {
    if (waiting_ == nullptr) return;
    const dbus_uint32_t serial = dbus_message_get_reply_serial(message);
    const bool error = dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR;
    const char* sender = dbus_message_get_sender(message);
    auto lookup = waiting_->lookups.find(serial);
    if (lookup != waiting_->lookups.end()) {
      if (!ReplyAccepted(bus_, kBusDaemon, std::string(), sender, error)) return;
      const dbus_uint32_t of = lookup->second;
      waiting_->lookups.erase(lookup);
      Owned(of, message, error);
      return;
    }
    auto found = waiting_->calls.find(serial);
    if (found == waiting_->calls.end()) return;  // a late answer, Hello's, or no answer at all
    Awaited& awaited = found->second;
    const std::string& destination = awaited.exchange->call.destination;
    if (ReplyAccepted(bus_, destination, awaited.owner, sender, error)) {
      Take(found, message);
      return;
    }
    // From a well-known name whose owner is not known yet: kept until the
    // daemon says who owns it.
    if (!bus_ || !awaited.owner.empty() || IsUniqueName(destination) || destination == kBusDaemon ||
        sender == nullptr || awaited.candidates.size() >= kMostCandidates) {
      return;
    }
    awaited.candidates.push_back(RefMessage(message));
    if (!awaited.lookingUp) LookUp(serial, awaited);
  }

  // Asks the daemon who owns the destination of request `serial`.
  void LookUp(dbus_uint32_t serial, Awaited& awaited) {
    if (awaited.lookups >= static_cast<int>(kMostCandidates)) return;
    const dbus_uint32_t asked = Send(OwnerLookup(awaited.exchange->call.destination));
    if (asked == 0) return;
    ++awaited.lookups;
    awaited.lookingUp = true;
    waiting_->lookups.emplace(asked, serial);
  }

  // The daemon's answer of who owns the destination of request `serial`.
  void Owned(dbus_uint32_t serial, DBusMessage* answer, bool error) {
    auto found = waiting_->calls.find(serial);
    if (found == waiting_->calls.end()) return;
    Awaited& awaited = found->second;
    awaited.lookingUp = false;
    const char* owner = nullptr;
    if (!error && dbus_message_get_args(answer, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) &&
        owner != nullptr && IsUniqueName(owner)) {
      awaited.owner = owner;
    }
    std::vector<Message> candidates = std::move(awaited.candidates);
    awaited.candidates.clear();
    for (Message& candidate : candidates) {
      if (ReplyAccepted(bus_, awaited.exchange->call.destination, awaited.owner,
                        dbus_message_get_sender(candidate.get()),
                        dbus_message_get_type(candidate.get()) == DBUS_MESSAGE_TYPE_ERROR)) {
        Take(found, candidate.get());
        return;
      }
    }
  }

  void Take(std::unordered_map<dbus_uint32_t, Awaited>::iterator found, DBusMessage* message) {
    found->second.exchange->reply = RefMessage(message);
    waiting_->calls.erase(found);
  }

  const std::string address_;
  const bool bus_;
  const int32_t listener_;
  DBusConnection* connection_ = nullptr;
  DBusWatch* reading_ = nullptr;
  DBusWatch* writing_ = nullptr;
  std::vector<Message> unsent_;  // the calls queued, not written yet
  dbus_uint32_t serial_ = 0;     // the last call's
  bool filtered_ = false;
  bool refused_ = false;
  int fd_ = -1;
  Clock::time_point opened_;
  GSource* watch_ = nullptr;
  Waiting* waiting_ = nullptr;
};

// How many applications' own connections are kept open at most; the one
// used least lately is closed to make room.
constexpr size_t kMostPeers = 8;

struct Peer {
  std::unique_ptr<Connection> connection;
  Clock::time_point used;  // when a batch last used it
  uint64_t batch = 0;      // the batch that last used it
};

struct Connections {
  std::unique_ptr<Connection> bus;
  std::vector<Peer> peers;
  uint64_t batch = 0;  // the number of the batch being exchanged
};

Connections& TheConnections() {
  static Connections* connections = new Connections();
  return *connections;
}

Connection* BusConnection(const std::string& address) {
  Connections& all = TheConnections();
  if (!all.bus || all.bus->address() != address) all.bus = std::make_unique<Connection>(address, true);
  return all.bus.get();
}

// The connection to `address`, made room for by closing the one used least
// lately that this batch does not use; null when every one is this batch's.
Connection* PeerConnection(const std::string& address, int32_t listener) {
  Connections& all = TheConnections();
  auto& peers = all.peers;
  for (Peer& peer : peers) {
    if (peer.connection->address() == address && peer.connection->listener() == listener) {
      peer.used = Clock::now();
      peer.batch = all.batch;
      return peer.connection.get();
    }
  }
  if (peers.size() >= kMostPeers) {
    auto oldest = peers.end();
    for (auto it = peers.begin(); it != peers.end(); ++it) {
      if (it->batch != all.batch && (oldest == peers.end() || it->used < oldest->used)) oldest = it;
    }
    if (oldest == peers.end()) return nullptr;
    peers.erase(oldest);
  }
  peers.push_back(Peer{std::make_unique<Connection>(address, false, listener), Clock::now(), all.batch});
  return peers.back().connection.get();
}

void DropPeer(const Connection* connection) {
  auto& peers = TheConnections().peers;
  peers.erase(std::remove_if(peers.begin(), peers.end(),
                             [connection](const Peer& peer) { return peer.connection.get() == connection; }),
              peers.end());
}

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

void ExchangeBatch(const std::string& bus, std::vector<Exchange>& batch) {
  ++TheConnections().batch;
  std::vector<std::unique_ptr<Waiting>> waiting;
  // Fails what waits on a connection that broke, was refused or did not
  // agree in time: a peer's calls go over the bus, and the peer is let go.
  const auto giveUp = [](Waiting& each) {
    const bool isBus = each.connection->bus();
    for (auto& [serial, awaited] : each.calls) awaited.exchange->peerFailed = !isBus;
    each.calls.clear();
    each.lookups.clear();
    each.connection->Await(nullptr);
    if (isBus) {
      each.connection->Close();
    } else {
      DropPeer(each.connection);
    }
    each.connection = nullptr;
  };
  for (Exchange& exchange : batch) {
    Connection* connection = exchange.peer.empty() ? BusConnection(bus)
                                                   : PeerConnection(exchange.peer, exchange.peerPid);
    if (connection == nullptr) {
      exchange.peerFailed = true;  // no room: over the bus
      continue;
    }
    auto each = std::find_if(waiting.begin(), waiting.end(),
                             [connection](const auto& w) { return w->connection == connection; });
    if (each == waiting.end()) {
      // Opened once a batch, before its first request.
      if (!connection->Open() || !connection->Connected()) {
        exchange.peerFailed = !exchange.peer.empty();
        if (!connection->bus()) DropPeer(connection);
        continue;
      }
      each = waiting.insert(waiting.end(), std::make_unique<Waiting>(Waiting{connection, {}, {}}));
      connection->Await(each->get());
    }
    Waiting& on = **each;
    const std::string& destination = exchange.call.destination;
    // Who owns a well-known name is asked just before the request: the
    // daemon answers it, then hands the request on to that owner.
    dbus_uint32_t lookup = 0;
    if (connection->bus() && !IsUniqueName(destination) && destination != kBusDaemon) {
      lookup = connection->Send(OwnerLookup(destination));
    }
    const dbus_uint32_t serial = connection->Send(exchange.call);
    if (serial == 0) continue;
    Awaited& awaited = on.calls[serial];
    awaited.exchange = &exchange;
    if (lookup != 0) {
      on.lookups.emplace(lookup, serial);
      awaited.lookingUp = true;
      awaited.lookups = 1;
    }
  }
  for (auto& each : waiting) {
    if (each->connection == nullptr) continue;
    if (!each->connection->Flush() || !each->connection->Pump(0)) giveUp(*each);
  }
  std::vector<pollfd> watched;
  std::vector<Waiting*> order;
  for (;;) {
    Clock::time_point until = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    watched.clear();
    order.clear();
    for (auto& pointer : waiting) {
      Waiting& each = *pointer;
      if (each.connection == nullptr) continue;
      if (!each.connection->bus()) {
        if (each.connection->AgreeBy() <= now) {
          giveUp(each);
          continue;
        }
        until = std::min(until, each.connection->AgreeBy());
      }
      for (auto it = each.calls.begin(); it != each.calls.end();) {
        if (it->second.exchange->deadline <= now) {
          it->second.exchange->timedOut = true;
          it = each.calls.erase(it);
        } else {
          until = std::min(until, it->second.exchange->deadline);
          ++it;
        }
      }
      if (each.calls.empty()) continue;
      watched.push_back(pollfd{each.connection->fd(), each.connection->Events(), 0});
      order.push_back(&each);
    }
    if (watched.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    const int ready = poll(watched.data(), watched.size(), static_cast<int>((left + 999) / 1000));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents != 0 && !order[i]->connection->Pump(watched[i].revents)) giveUp(*order[i]);
    }
  }
  for (auto& each : waiting) {
    if (each->connection != nullptr) each->connection->Await(nullptr);
  }
}

void CloseConnections(const std::string& peer) {
  Connections& all = TheConnections();
  if (peer.empty()) {
    all.bus.reset();
    all.peers.clear();
    return;
  }
  all.peers.erase(std::remove_if(all.peers.begin(), all.peers.end(),
                                 [&peer](const Peer& each) { return each.connection->address() == peer; }),
                  all.peers.end());
}

}  // namespace linux_backend
}  // namespace selection
