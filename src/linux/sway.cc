// sway's IPC (the i3 protocol: "i3-ipc", a 32-bit length and type, then a
// JSON payload), over its Unix socket, without blocking: a connection
// subscribed to window and workspace events keeps the focused window's pid
// known, after one GET_TREE; its socket is a source of the backend's main
// context.
#include "linux/sway.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <glib-unix.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cerrno>

#include "linux/process.h"
#include "linux/thread.h"

namespace selection {
namespace linux_backend {
namespace sway {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kAnswerTimeout{1000};
// After sway did not answer, it is asked again no sooner than this, twice as
// long after each further time, up to kLongestWait.
constexpr std::chrono::milliseconds kRetryAfter{250};
constexpr std::chrono::milliseconds kLongestWait{30000};
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr size_t kHeader = sizeof(kMagic) + 8;
constexpr uint32_t kSubscribe = 2;
constexpr uint32_t kGetTree = 4;
// A tree larger than this is not read: a desktop of a few thousand windows
// is a few megabytes.
constexpr uint32_t kLongestAnswer = 64u << 20;
// JSON nested deeper than this is not sway's.
constexpr int kDeepest = 256;

// A file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A connection to SWAYSOCK, non-blocking; an invalid Fd when there is none.
Fd Connect() {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0') return Fd();
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof(address.sun_path)) return Fd();
  std::strcpy(address.sun_path, path);
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return Fd();
  // A Unix socket connects at once, or is refused.
  if (connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Fd();
  return socket;
}

bool Wait(int fd, short events, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (left.count() <= 0) return false;
  pollfd one = {fd, events, 0};
  return poll(&one, 1, static_cast<int>(left.count()) + 1) > 0 && (one.revents & events) != 0;
}

std::string Message(uint32_t type, const std::string& payload) {
  std::string message(kMagic, sizeof(kMagic));
  const uint32_t words[2] = {static_cast<uint32_t>(payload.size()), type};
  message.append(reinterpret_cast<const char*>(words), sizeof(words));
  return message + payload;
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point until) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!Wait(fd, POLLOUT, until)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads `count` bytes into `out`, waiting until `until`.
bool ReadAll(int fd, size_t count, std::string* out, Clock::time_point until) {
  out->resize(count);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = recv(fd, &(*out)[got], count - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!Wait(fd, POLLIN, until)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A message's header: its payload's length and its type; false when it is none.
bool Header(const std::string& header, uint32_t* length, uint32_t* type) {
  if (header.size() != kHeader || std::memcmp(header.data(), kMagic, sizeof(kMagic)) != 0) return false;
  std::memcpy(length, header.data() + sizeof(kMagic), 4);
  std::memcpy(type, header.data() + sizeof(kMagic) + 4, 4);
  return *length <= kLongestAnswer;
}

// A reader of JSON that looks, in each object, at its own "focused" and
// "pid" members, and goes into every value that holds others.
class TreeReader {
 public:
  explicit TreeReader(const std::string& text) : text_(text) {}

  // Whether the text is one JSON value; `focusedPid` is set by the first
  // object whose "focused" is true.
  bool Read() {
    if (!Value(0)) return false;
    Space();
    return at_ == text_.size();
  }
  bool found = false;
  int64_t focusedPid = 0;
  std::string change;  // an event's "change"
  int64_t innerPid = 0;  // the pid of an object an event's object holds (its "container")

 private:
  void Space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') {
        if (++at_ >= text_.size()) return false;
        if (text_[at_] == 'u') at_ += 4;  // escapes are never keys it looks for
      }
      if (out != nullptr && at_ < text_.size()) out->push_back(text_[at_]);
      ++at_;
    }
    if (at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  // A scalar other than a string: its text.
  bool Scalar(std::string* out) {
    Space();
    const size_t start = at_;
    while (at_ < text_.size() && std::strchr(",}] \n\r\t", text_[at_]) == nullptr) ++at_;
    if (at_ == start) return false;
    *out = text_.substr(start, at_ - start);
    return true;
  }
  bool Value(int depth, std::string* scalar = nullptr) {
    if (depth > kDeepest) return false;
    Space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') return String(nullptr);
    std::string ignored;
    return Scalar(scalar != nullptr ? scalar : &ignored);
  }
  bool Array(int depth) {
    Take('[');
    if (Take(']')) return true;
    do {
      if (!Value(depth + 1)) return false;
    } while (Take(','));
    return Take(']');
  }
  bool Object(int depth) {
    Take('{');
    bool focused = false;
    int64_t pid = 0;
    if (!Take('}')) {
      do {
        std::string key;
        if (!String(&key) || !Take(':')) return false;
        std::string scalar;
        Space();
        if (depth == 0 && key == "change" && at_ < text_.size() && text_[at_] == '"') {
          if (!String(&change)) return false;
          continue;
        }
        if (!Value(depth + 1, &scalar)) return false;
        if (key == "focused") focused = scalar == "true";
        if (key == "pid") pid = std::strtoll(scalar.c_str(), nullptr, 10);
      } while (Take(','));
      if (!Take('}')) return false;
    }
    if (depth == 1) innerPid = pid;
    if (focused && !found) {
      found = true;
      focusedPid = pid;
    }
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
};

// The subscription to sway's window and workspace events, a source of the
// backend's main context: what the focused window is, kept from the events
// (each focus event names the node that took the focus) after one GET_TREE.
struct Link {
  Fd socket;
  GSource* source = nullptr;
  std::string buffer;
  bool known = false;
  int32_t focused = 0;
  Clock::time_point retryAt;
  int failures = 0;
  std::function<void()> changed;  // while watched
};

Link& TheLink() {
  static auto* link = new Link();
  return *link;
}

void Close(Link& link) {
  if (link.source != nullptr) {
    g_source_destroy(link.source);
    g_source_unref(link.source);
    link.source = nullptr;
  }
  link.socket.Reset();
  link.buffer.clear();
  link.known = false;
}

// Takes the whole messages in the link's buffer: an event that names a
// focused node tells what is focused now (`apply`: else it is older than
// what is known). False when the buffer holds what is no message of sway's.
bool TakeMessages(Link& link, bool apply, bool* changed) {
  while (link.buffer.size() >= kHeader) {
    uint32_t length = 0;
    uint32_t type = 0;
    if (!Header(link.buffer.substr(0, kHeader), &length, &type)) return false;
    if (link.buffer.size() < kHeader + length) break;
    const std::string payload = link.buffer.substr(kHeader, length);
    link.buffer.erase(0, kHeader + length);
    if ((type & 0x80000000u) == 0) continue;  // the subscription's answer
    *changed = true;
    if (!apply) continue;
    TreeReader reader(payload);
    if (reader.Read() && reader.change == "focus" && reader.found && reader.focusedPid >= 0 &&
        reader.focusedPid <= INT32_MAX) {
      link.focused = static_cast<int32_t>(reader.focusedPid);
    } else if (reader.change == "close" && reader.innerPid == link.focused) {
      link.focused = 0;  // what takes the focus next says so
    }
  }
  return true;
}

// Reads what the socket has without blocking; false when it closed.
bool ReadAvailable(Link& link) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = recv(link.socket.get(), chunk, sizeof(chunk), 0);
    if (n > 0) {
      if (link.buffer.size() + static_cast<size_t>(n) > kHeader + kLongestAnswer) return false;
      link.buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

gboolean OnReadable(gint, GIOCondition, gpointer) {
  Link& link = TheLink();
  bool changed = false;
  const bool open = ReadAvailable(link);
  if (!TakeMessages(link, true, &changed) || !open) {
    Close(link);
    changed = true;
  }
  if (changed && link.changed) link.changed();
  return link.source != nullptr ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

std::optional<int32_t> AskTree(Clock::time_point until) {
  Fd socket = Connect();
  if (socket.get() < 0) return std::nullopt;
  if (!SendAll(socket.get(), Message(kGetTree, std::string()), until)) return std::nullopt;
  std::string header;
  uint32_t length = 0;
  uint32_t type = 0;
  if (!ReadAll(socket.get(), kHeader, &header, until) || !Header(header, &length, &type) || type != kGetTree) {
    return std::nullopt;
  }
  std::string tree;
  if (!ReadAll(socket.get(), length, &tree, until)) return std::nullopt;
  return FocusedPidOfTree(tree);
}

// Subscribes, then asks for the tree: events sent before the tree's answer
// are older than it.
bool Open(Link& link, Clock::time_point until) {
  link.socket = Connect();
  if (link.socket.get() < 0) return false;
  if (!SendAll(link.socket.get(), Message(kSubscribe, "[\"window\",\"workspace\"]"), until)) return false;
  std::string header;
  uint32_t length = 0;
  uint32_t type = 0;
  std::string answer;
  if (!ReadAll(link.socket.get(), kHeader, &header, until) || !Header(header, &length, &type) || type != kSubscribe ||
      !ReadAll(link.socket.get(), length, &answer, until) || answer.find("true") == std::string::npos) {
    return false;
  }
  std::optional<int32_t> focused = AskTree(until);
  if (!focused) return false;
  bool changed = false;
  if (!ReadAvailable(link) || !TakeMessages(link, false, &changed)) return false;
  link.focused = *focused;
  link.known = true;
  link.source = g_unix_fd_source_new(link.socket.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(link.source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnReadable)), nullptr,
                        nullptr);
  g_source_attach(link.source, BackendContext());
  return true;
}

}  // namespace

std::optional<int32_t> FocusedPidOfTree(const std::string& json) {
  TreeReader reader(json);
  if (!reader.Read()) return std::nullopt;
  if (!reader.found || reader.focusedPid <= 0 || reader.focusedPid > INT32_MAX) return 0;
  return static_cast<int32_t>(reader.focusedPid);
}

std::optional<int32_t> FocusedPid(Deadline deadline) {
  Link& link = TheLink();
  if (!link.known) {
    Close(link);
    if (Clock::now() < link.retryAt) return std::nullopt;
    const Clock::time_point until = std::min<Clock::time_point>(deadline, Clock::now() + kAnswerTimeout);
    if (!Open(link, until)) {
      Close(link);
      // No sway (no SWAYSOCK, nobody listening) is known at once: only one
      // that took its time is left alone.
      if (Clock::now() >= until) {
        link.retryAt = Clock::now() + std::min<std::chrono::milliseconds>(
                                          kLongestWait, kRetryAfter * (1 << std::min(link.failures, 7)));
        ++link.failures;
      }
      return std::nullopt;
    }
    link.failures = 0;
  }
  if (link.focused != 0 && !ProcessRuns(link.focused)) return 0;
  return link.focused;
}

std::optional<int32_t> KnownFocusedPid() {
  const Link& link = TheLink();
  if (!link.known) return std::nullopt;
  return link.focused;
}

void Watch(std::function<void()> changed) { TheLink().changed = std::move(changed); }

void StopWatching() { TheLink().changed = nullptr; }

}  // namespace sway
}  // namespace linux_backend
}  // namespace selection
