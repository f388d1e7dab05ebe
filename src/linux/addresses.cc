// D-Bus addresses: parsed strictly, and an application's own checked
// against the process that must serve it.
#include "linux/addresses.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace selection {
namespace linux_backend {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A D-Bus address value unescaped: bytes other than [-0-9A-Za-z_/.\*] come
// as %XX. False for any other byte or a broken escape.
bool Unescape(const std::string& value, std::string& out) {
  out.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '%') {
      if (i + 2 >= value.size()) return false;
      const int high = HexDigit(value[i + 1]);
      const int low = HexDigit(value[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
      continue;
    }
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                       c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (!plain) return false;
    out += c;
  }
  return true;
}

}  // namespace

std::optional<SocketAddress> ParseOwnAddress(const std::string& list) {
  const std::string entry = list.substr(0, list.find(';'));
  if (entry.compare(0, 5, "unix:") != 0) return std::nullopt;
  std::string path;
  bool named = false;
  bool abstract = false;
  bool guid = false;
  size_t at = 5;
  while (at <= entry.size()) {
    size_t end = entry.find(',', at);
    if (end == std::string::npos) end = entry.size();
    const std::string pair = entry.substr(at, end - at);
    at = end + 1;
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) return std::nullopt;
    const std::string key = pair.substr(0, equals);
    std::string value;
    if (!Unescape(pair.substr(equals + 1), value) || value.empty()) return std::nullopt;
    if (key == "guid") {
      if (guid) return std::nullopt;
      guid = true;
      continue;
    }
    if ((key != "path" && key != "abstract") || named) return std::nullopt;
    if (value.find('\0') != std::string::npos) return std::nullopt;
    named = true;
    abstract = key == "abstract";
    path = value;
  }
  // An abstract name takes sun_path's first byte, a NUL.
  SocketAddress out;
  if (!named || path.size() + 1 > sizeof(out.address.sun_path)) return std::nullopt;
  out.entry = entry;
  out.address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  std::memcpy(out.address.sun_path + offset, path.data(), path.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return out;
}

bool BusAddressTaken(const std::string& list) {
  if (list.empty()) return false;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (entry.compare(0, 4, "tcp:") == 0 || entry.compare(0, 10, "nonce-tcp:") == 0) continue;
    if (!ParseOwnAddress(entry)) return false;
  }
  return true;
}

bool ServedBy(int fd, int32_t pid) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return pid > 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof(peer) &&
         peer.pid == pid;
}

bool ListensAt(const SocketAddress& address, int32_t pid) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A Unix socket connects at once or not at all (EAGAIN: the listener's
  // backlog is full), never in the background.
  const bool served =
      connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 && ServedBy(fd, pid);
  close(fd);
  return served;
}

}  // namespace linux_backend
}  // namespace selection
