// The scripted Windows platform layer: each function of layer.h answers from
// the test's desktop and logs its call.
#include "standin.h"

#include <string>

namespace standin {

Desktop& Current() {
  static Desktop desktop;
  return desktop;
}

void Reset() { Current() = Desktop(); }

namespace {

const Window* Find(selection::windows::Window window) {
  const auto found = Current().windows.find(window);
  return found == Current().windows.end() ? nullptr : &found->second;
}

void Log(const char* call, uint64_t argument) { Current().calls.push_back(std::string(call) + " " + std::to_string(argument)); }

}  // namespace
}  // namespace standin

namespace selection {
namespace windows {

using standin::Current;
using standin::Find;
using standin::Log;

Window ForegroundWindow() {
  Log("ForegroundWindow", 0);
  return Current().foreground;
}

uint32_t WindowProcessId(Window window, uint32_t* thread) {
  Log("WindowProcessId", window);
  const standin::Window* found = Find(window);
  *thread = found ? found->thread : 0;
  return found ? found->pid : 0;
}

Window FocusedWindow(uint32_t thread) {
  Log("FocusedWindow", thread);
  const auto found = Current().focus.find(thread);
  return found == Current().focus.end() ? 0 : found->second;
}

std::u16string ClassName(Window window) {
  Log("ClassName", window);
  const standin::Window* found = Find(window);
  return found ? found->className : std::u16string();
}

uint32_t WindowStyle(Window window) {
  Log("WindowStyle", window);
  const standin::Window* found = Find(window);
  return found ? found->style : 0;
}

std::optional<uint32_t> PasswordChar(Window window) {
  Log("PasswordChar", window);
  const standin::Window* found = Find(window);
  return found ? found->passwordChar : std::nullopt;
}

bool SelectionRange(Window window, uint32_t* start, uint32_t* end) {
  Log("SelectionRange", window);
  const standin::Window* found = Find(window);
  if (found == nullptr || !found->answersSelection) return false;
  *start = found->start;
  *end = found->end;
  return true;
}

std::optional<std::u16string> WindowText(Window window) {
  Log("WindowText", window);
  const standin::Window* found = Find(window);
  return found ? found->text : std::nullopt;
}

std::optional<std::u16string> ProcessImagePath(uint32_t pid) {
  Log("ProcessImagePath", pid);
  const auto found = Current().images.find(pid);
  if (found == Current().images.end()) return std::nullopt;
  return found->second;
}

bool ProcessRuns(uint32_t pid) {
  Log("ProcessRuns", pid);
  return Current().images.count(pid) > 0;
}

void StartEvents(EventCallback heard) {
  Log("StartEvents", 0);
  Current().heard = heard;
  ++Current().eventThreadsStarted;
}

void StopEvents() {
  Log("StopEvents", 0);
  Current().heard = nullptr;
}

}  // namespace windows
}  // namespace selection
