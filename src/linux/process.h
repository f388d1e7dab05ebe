// Processes as /proc shows them.
#ifndef SELECTION_LINUX_PROCESS_H_
#define SELECTION_LINUX_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace selection {
namespace linux_backend {

// The file name of the process's executable (its /proc exe link), else its
// command name; absent when there is no such process.
std::optional<std::string> ProcessName(int32_t pid);

// Whether the process runs (it exists and has not exited).
bool ProcessRuns(int32_t pid);

// When the process started, in clock ticks since the system booted (its
// /proc stat's start time); absent when there is no such process.
std::optional<uint64_t> ProcessStart(int32_t pid);

// The process's parent; absent when there is no such process.
std::optional<int32_t> ParentPid(int32_t pid);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_PROCESS_H_
