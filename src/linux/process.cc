// Process names, parents and liveness from /proc.
#include "linux/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace selection {
namespace linux_backend {

std::optional<std::string> ProcessName(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string directory = "/proc/" + std::to_string(pid);
  std::string target(4096, '\0');
  const ssize_t length = readlink((directory + "/exe").c_str(), &target[0], target.size());
  if (length > 0 && static_cast<size_t>(length) < target.size()) {
    target.resize(static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      target.resize(target.size() - deleted.size());
    }
    const size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!name.empty()) return name;
  }
  std::ifstream comm(directory + "/comm");
  std::string name;
  if (comm && std::getline(comm, name)) return name;
  return std::nullopt;
}

namespace {

// What /proc/PID/stat says after the command name, which is in parentheses
// and may itself hold ") ": read after the last one. Empty when there is
// no such process.
std::string StatusAfterName(int32_t pid) {
  if (pid <= 0) return std::string();
  const int file = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::string();
  char buffer[1024];
  const ssize_t length = read(file, buffer, sizeof(buffer));
  close(file);
  if (length <= 0) return std::string();
  const std::string line(buffer, static_cast<size_t>(length));
  const size_t name = line.rfind(") ");
  if (name == std::string::npos || name + 2 >= line.size()) return std::string();
  return line.substr(name + 2);
}

}  // namespace

bool ProcessRuns(int32_t pid) {
  const std::string status = StatusAfterName(pid);
  return !status.empty() && status[0] != 'Z' && status[0] != 'X';
}

std::optional<uint64_t> ProcessStart(int32_t pid) {
  // The state is the first field after the name, the start time the 20th.
  const std::string status = StatusAfterName(pid);
  size_t at = 0;
  for (int field = 0; field < 19; ++field) {
    at = status.find(' ', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  if (at >= status.size() || status[at] < '0' || status[at] > '9') return std::nullopt;
  return std::strtoull(status.c_str() + at, nullptr, 10);
}

std::optional<int32_t> ParentPid(int32_t pid) {
  const std::string stat = StatusAfterName(pid);
  if (stat.size() < 3 || stat[1] != ' ') return std::nullopt;
  char* end = nullptr;
  const long parent = std::strtol(stat.c_str() + 2, &end, 10);
  if (end == stat.c_str() + 2 || parent <= 0 || parent > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(parent);
}

}  // namespace linux_backend
}  // namespace selection
