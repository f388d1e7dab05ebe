// What x11.cc and paste.cc share about an xcb connection: opening it on a thread of its own, awaiting its answers.
#ifndef SELECTION_LINUX_X_CONNECTION_H_
#define SELECTION_LINUX_X_CONNECTION_H_

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "linux/library.h"

namespace selection {
namespace linux_backend {
namespace x11 {

using Clock = std::chrono::steady_clock;

// The longest the server is waited for, for each answer, and while it is
// being connected to; after a failed connection, the next try comes no
// sooner than kRetryAfter, so that a server that comes back is used soon.
constexpr std::chrono::milliseconds kServerTimeout{1000};
constexpr std::chrono::milliseconds kConnectWait{500};
constexpr std::chrono::milliseconds kRetryAfter{250};

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// An open connection, closed with it, and whether it is to be given up.
struct Connection {
  explicit Connection(xcb_connection_t* opened) : connection(opened) {}
  ~Connection() { xcb_disconnect(connection); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* connection;
  xcb_window_t root = XCB_NONE;  // of the display's screen
  bool broken = false;  // a request missed its deadline, or the connection broke: given up at the next call
};

// Connects to the display `name`, blocking as long as the server takes;
// null when it cannot, or has no such screen as `name` says.
template <typename T>
std::unique_ptr<T> Connect(const std::string& name) {
  int screenNumber = 0;
  auto opened = std::make_unique<T>(xcb_connect(name.c_str(), &screenNumber));
  xcb_connection_t* c = opened->connection;
  if (xcb_connection_has_error(c)) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  opened->root = screens.data->root;
  return opened;
}

// Learns the atoms of the names given, all asked at once, blocking; false
// when one was not answered.
template <size_t N>
bool InternAtoms(xcb_connection_t* c, const std::pair<const char*, xcb_atom_t*> (&atoms)[N]) {
  xcb_intern_atom_cookie_t cookies[N];
  for (size_t i = 0; i < N; ++i) cookies[i] = xcb_intern_atom(c, 0, std::strlen(atoms[i].first), atoms[i].first);
  for (size_t i = 0; i < N; ++i) {
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c, cookies[i], nullptr));
    if (!atom) return false;
    *atoms[i].second = atom->atom;
  }
  return true;
}

// Makes an input-only window that is told of its properties' changes,
// blocking; false where the server refused it.
inline bool MakeWindow(Connection& link, xcb_window_t* window) {
  xcb_connection_t* c = link.connection;
  *window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  Reply<xcb_generic_error_t> failed(xcb_request_check(
      c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, *window, link.root, 0, 0, 1, 1, 0,
                                   XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events)));
  return !failed;
}

// Waits until the connection has something to read, or `until`; false when
// it broke, or at `until` (and then, when `last`, the connection is marked
// broken: an answer awaited longer would be taken for a later one).
inline bool WaitReadable(Connection& link, Clock::time_point until, bool last) {
  xcb_connection_t* c = link.connection;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (link.broken || xcb_connection_has_error(c) || left.count() <= 0) {
    if (last || xcb_connection_has_error(c)) link.broken = true;
    return false;
  }
  pollfd socket = {xcb_get_file_descriptor(c), POLLIN, 0};
  poll(&socket, 1, static_cast<int>(left.count()) + 1);
  return true;
}

// The reply to the request numbered `sequence`; null for an error reply, or
// when none came by the deadline (or within kServerTimeout).
template <typename T>
Reply<T> Await(Connection& link, unsigned int sequence, Clock::time_point deadline) {
  const Clock::time_point until = std::min(deadline, Clock::now() + kServerTimeout);
  xcb_flush(link.connection);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(link.connection, sequence, &reply, &error)) {
      std::free(error);
      return Reply<T>(static_cast<T*>(reply));
    }
    if (!WaitReadable(link, until, true)) return nullptr;
  }
}

// The first event that `wanted` accepts, passing the others to `other`; null
// when none came by `until` (`last` as for WaitReadable).
template <typename Wanted, typename Other>
Reply<xcb_generic_event_t> AwaitEvent(Connection& link, Clock::time_point until, Wanted wanted, Other other,
                                      bool last) {
  xcb_flush(link.connection);
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(link.connection)) {
      Reply<xcb_generic_event_t> held(event);
      if (wanted(event)) return held;
      other(event);
    }
    if (!WaitReadable(link, until, last)) return nullptr;
  }
}

// Reads `window`'s `property` and deletes it, when its value is at most
// `room` bytes long: `overran` when it is longer (nothing of it is kept).
inline Reply<xcb_get_property_reply_t> TakeProperty(Connection& link, xcb_window_t window, xcb_atom_t property,
                                                    size_t room, Clock::time_point deadline, bool* overran) {
  const uint32_t longs = static_cast<uint32_t>(std::min<size_t>(room / 4 + 1, UINT32_MAX / 4));
  Reply<xcb_get_property_reply_t> value = Await<xcb_get_property_reply_t>(
      link, xcb_get_property(link.connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longs).sequence,
      deadline);
  *overran = value && (value->bytes_after > 0 || static_cast<size_t>(xcb_get_property_value_length(value.get())) > room);
  return value;
}

// The bytes of a property's value.
inline std::string Bytes(const xcb_get_property_reply_t* property) {
  const int length = xcb_get_property_value_length(property);
  return std::string(static_cast<const char*>(xcb_get_property_value(property)), length > 0 ? length : 0);
}

// Opens the display $DISPLAY names on a thread of its own (xcb connects
// only by blocking). A server that hangs while being connected to holds the
// connecting thread, not the calls: they wait for it until their deadline at
// most, and once it has taken kConnectWait, not at all.
template <typename T>
class Opening {
 public:
  using Open = std::unique_ptr<T> (*)(const std::string& name);

  // What `open` made, once it is done; null before, when it could not (tried
  // again no sooner than kRetryAfter), or where no display is named.
  std::unique_ptr<T> Get(Clock::time_point deadline, Open open) {
    if (!attempt_) {
      const char* name = std::getenv("DISPLAY");
      if (name == nullptr || *name == '\0' || Clock::now() < retryAt_) return nullptr;
      attempt_ = std::make_shared<Attempt>();
      try {
        std::thread([attempt = attempt_, name = std::string(name), open] {
          std::unique_ptr<T> opened = open(name);
          std::lock_guard<std::mutex> lock(attempt->mutex);
          attempt->opened = std::move(opened);
          attempt->finished = true;
          attempt->done.notify_all();
        }).detach();
      } catch (const std::system_error&) {
        attempt_.reset();
        retryAt_ = Clock::now() + kRetryAfter;
        return nullptr;
      }
    }
    std::unique_lock<std::mutex> lock(attempt_->mutex);
    const Clock::time_point until = std::min(deadline, attempt_->started + kConnectWait);
    if (!attempt_->done.wait_until(lock, until, [&] { return attempt_->finished; })) return nullptr;
    std::unique_ptr<T> opened = std::move(attempt_->opened);
    lock.unlock();
    attempt_.reset();
    if (!opened) retryAt_ = Clock::now() + kRetryAfter;
    return opened;
  }

 private:
  // One try, shared by the connecting thread and the callers, who may stop
  // waiting for it.
  struct Attempt {
    Clock::time_point started = Clock::now();
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::unique_ptr<T> opened;
  };

  std::shared_ptr<Attempt> attempt_;
  Clock::time_point retryAt_;
};

}  // namespace x11
}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_X_CONNECTION_H_
