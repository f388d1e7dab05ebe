// A proxy's clients, from the Unix sockets it accepted (sock_diag tells each
// socket's bound name and peer) and the processes that hold their peers (/proc).
#include "linux/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "linux/process.h"

namespace selection {
namespace linux_backend {

namespace {

// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// An open directory, closed when it goes.
class Directory {
 public:
  explicit Directory(const std::string& path) : dir_(opendir(path.c_str())) {}
  ~Directory() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  dirent* Next() { return dir_ == nullptr ? nullptr : readdir(dir_); }

 private:
  DIR* dir_;
};

// At most this many processes and descriptors of each are looked at: a
// machine of more is looked at only this far.
constexpr int kProcessesLooked = 4096;
constexpr int kDescriptorsLooked = 1024;

// The sockets that process `pid` holds, by inode.
std::unordered_set<uint64_t> SocketsOf(int32_t pid) {
  std::unordered_set<uint64_t> sockets;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  Directory fds(directory);
  int looked = 0;
  for (dirent* entry = fds.Next(); entry != nullptr && looked < kDescriptorsLooked; entry = fds.Next()) {
    if (entry->d_name[0] == '.') continue;
    ++looked;
    char target[64];
    const ssize_t length = readlink((directory + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::strncmp(target, "socket:[", 8) != 0) continue;
    sockets.insert(std::strtoull(target + 8, nullptr, 10));
  }
  return sockets;
}

struct UnixSocket {
  bool named = false;  // bound to a name: a listening socket or one it accepted
  uint64_t peer = 0;
};

// The connected Unix sockets of this network namespace, by inode.
std::unordered_map<uint64_t, UnixSocket> ConnectedUnixSockets() {
  std::unordered_map<uint64_t, UnixSocket> sockets;
  Descriptor netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.get() < 0) return sockets;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = 1u << 1;  // established
  ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
  if (send(netlink.get(), &ask, sizeof(ask), 0) != static_cast<ssize_t>(sizeof(ask))) return sockets;
  std::vector<char> buffer(32768);
  for (;;) {
    const ssize_t length = recv(netlink.get(), buffer.data(), buffer.size(), 0);
    if (length <= 0) return sockets;
    int left = static_cast<int>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return sockets;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(*message))) continue;
      UnixSocket& found = sockets[message->udiag_ino];
      int attributes = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*message)));
      for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, attributes);
           attribute = RTA_NEXT(attribute, attributes)) {
        if (attribute->rta_type == UNIX_DIAG_NAME && RTA_PAYLOAD(attribute) > 0) found.named = true;
        if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
          uint32_t peer = 0;
          std::memcpy(&peer, RTA_DATA(attribute), sizeof(peer));
          found.peer = peer;
        }
      }
    }
  }
}

bool HoldsAny(int32_t pid, const std::unordered_set<uint64_t>& wanted) {
  for (uint64_t socket : SocketsOf(pid)) {
    if (wanted.count(socket) != 0) return true;
  }
  return false;
}

std::string PidNamespaceOf(const std::string& pid) {
  char target[64];
  const ssize_t length = readlink(("/proc/" + pid + "/ns/pid").c_str(), target, sizeof(target) - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// The processes Flatpak records as its instances' own (the "child-pid" of
// each $XDG_RUNTIME_DIR/.flatpak/INSTANCE/bwrapinfo.json), as this process's
// /proc numbers them; none where there are no such records.
std::unordered_set<int32_t> FlatpakInstanceProcesses() {
  std::unordered_set<int32_t> pids;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = (runtime != nullptr && runtime[0] == '/' ? std::string(runtime)
                                                                   : "/run/user/" + std::to_string(getuid())) +
                           "/.flatpak";
  Directory instances(base);
  int looked = 0;
  for (dirent* entry = instances.Next(); entry != nullptr && looked < kProcessesLooked; entry = instances.Next()) {
    if (entry->d_name[0] == '.') continue;
    ++looked;
    Descriptor file(open((base + "/" + entry->d_name + "/bwrapinfo.json").c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) continue;
    char text[4096];
    const ssize_t length = read(file.get(), text, sizeof(text) - 1);
    if (length <= 0) continue;
    text[length] = '\0';
    const char* key = std::strstr(text, "\"child-pid\"");
    if (key == nullptr) continue;
    const char* value = key + std::strlen("\"child-pid\"");
    while (*value == ' ' || *value == ':' || *value == '\t' || *value == '\n') ++value;
    const long pid = std::strtol(value, nullptr, 10);
    if (pid > 0 && pid <= INT32_MAX) pids.insert(static_cast<int32_t>(pid));
  }
  return pids;
}

}  // namespace

bool IsBusProxy(int32_t pid) {
  const std::optional<std::string> name = ProcessName(pid);
  return name && *name == "xdg-dbus-proxy";
}

int32_t ClientOfProxy(int32_t proxy, int32_t hint) {
  if (proxy <= 0) return 0;
  const std::unordered_set<uint64_t> own = SocketsOf(proxy);
  if (own.empty()) return 0;
  // The sockets it accepted carry the name it listens at; those it
  // connected upstream with do not. Their peers are its clients'.
  std::unordered_set<uint64_t> clients;
  for (const auto& [inode, socket] : ConnectedUnixSockets()) {
    if (socket.named && socket.peer != 0 && own.count(inode) != 0 && own.count(socket.peer) == 0) {
      clients.insert(socket.peer);
    }
  }
  if (clients.empty()) return 0;
  if (hint > 0 && hint != proxy && HoldsAny(hint, clients)) return hint;
  // Sandboxes run in pid namespaces of their own: those processes first.
  const std::string ours = PidNamespaceOf("self");
  const std::string self = std::to_string(getpid());
  std::vector<int32_t> holders;
  std::vector<std::string> rest;
  Directory processes("/proc");
  int looked = 0;
  for (dirent* entry = processes.Next(); entry != nullptr && looked < kProcessesLooked; entry = processes.Next()) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    ++looked;
    const int32_t pid = static_cast<int32_t>(std::strtol(name, nullptr, 10));
    if (pid == proxy || name == self) continue;
    if (PidNamespaceOf(name) == ours) {
      rest.emplace_back(name);
      continue;
    }
    if (HoldsAny(pid, clients)) holders.push_back(pid);
  }
  if (holders.empty()) {
    for (const std::string& name : rest) {
      const int32_t pid = static_cast<int32_t>(std::strtol(name.c_str(), nullptr, 10));
      if (HoldsAny(pid, clients)) holders.push_back(pid);
    }
  }
  if (holders.size() == 1) return holders.front();
  // Several processes of a sandbox: the one Flatpak started it with, where
  // it records that and that one is among them.
  if (holders.size() > 1) {
    const std::unordered_set<int32_t> instances = FlatpakInstanceProcesses();
    int32_t recorded = 0;
    for (int32_t pid : holders) {
      if (instances.count(pid) == 0) continue;
      if (recorded != 0) return 0;
      recorded = pid;
    }
    return recorded;
  }
  return 0;
}

}  // namespace linux_backend
}  // namespace selection
