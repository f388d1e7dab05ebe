// The scripted Windows platform layer: each function of layer.h answers from
// the test's desktop and logs its call.
#include "standin.h"

#include <algorithm>
#include <string>

namespace standin {

// Made on first use and kept for the whole program. The tests and the layer's functions share this
// one object, and what a test writes into it is what the next call answers.
Desktop& Current() {
  static Desktop desktop;
  return desktop;
}

namespace {

// Kept outside the Desktop so that Reset does not clear it: a handle opened before a Reset and
// closed after it still balances.
int openHandles = 0;

// A process handle of the stand-in: its process runs while the desktop
// has its image.
struct ProcessHandle {
  uint32_t pid;
};

}  // namespace

// Assigns into the same object, so references from Current() stay valid, while pointers from Find
// into the old windows do not. The clock, the log and the count of live objects start over too.
void Reset() { Current() = Desktop(); }

int OpenProcessHandles() { return openHandles; }

namespace {

// Null for a window the test has not set up, which the callers turn into 0, false or nullopt. The
// pointer leads into the map and holds only until that window is removed or the desktop is reset.
const Window* Find(selection::windows::Window window) {
  const auto found = Current().windows.find(window);
  return found == Current().windows.end() ? nullptr : &found->second;
}

// A UI Automation object of the stand-in: what it stands for.
struct Object {
  enum Kind { kAutomation, kElement, kPattern, kPattern2, kRanges, kRange } kind;
  // -1 marks the range of the whole document, which RangeText tells apart by this alone.
  int index;       // a selection range's
  int start = -1;  // a range's part of the element's text; -1: a text only
  // Exclusive: start 6 and end 11 cover 5 units.
  int end = -1;
};

// Counts the object as live until ReleaseObject deletes it, so a test can see whether each one was
// given back. A range made with an index only keeps -1 as its start and has no position in the
// document.
selection::windows::Object New(Object::Kind kind, int index = 0, int start = -1, int end = -1) {
  ++Current().liveObjects;
  return new Object{kind, index, start, end};
}

// The handle is untyped and is not checked: it must be a live object made by New or
// CreateAutomation, and not null.
const Object& Of(selection::windows::Object object) { return *static_cast<const Object*>(object); }
Object& Mutable(selection::windows::Object object) { return *static_cast<Object*>(object); }

// Each logged call also moves the clock by `msPerCall`, so time passes with the work done.
// Functions that do not log, such as TickCountMs and ClipboardSequence, cost no time and leave no
// trace.
void Log(const char* call, uint64_t argument) {
  Current().calls.push_back(std::string(call) + " " + std::to_string(argument));
  Current().clock += Current().msPerCall;
}

// Whether Ctrl+V has been sent and its latency has passed.
bool Landed() {
  // With the keys sent at 100 and a latency of 50, this is false at 149 and true from 150 on.
  return Current().pasteSentAt && Current().clock >= *Current().pasteSentAt + Current().pasteLatencyMs;
}

}  // namespace
}  // namespace standin

namespace selection {
namespace windows {

using standin::Current;
using standin::Find;
using standin::Log;
using standin::New;
using standin::Of;

// Not logged, so that reading the clock does not move it.
uint64_t TickCountMs() { return Current().clock; }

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
  // Returns before writing, so `start` and `end` keep what the caller had in them.
  if (found == nullptr || !found->answersSelection) return false;
  *start = found->start;
  *end = found->end;
  return true;
}

std::optional<std::u16string> WindowText(Window window) {
  Log("WindowText", window);
  const standin::Window* found = Find(window);
  // Log has already moved the clock, so the time this very call takes can be what makes the paste
  // land.
  if (found != nullptr && found->pasted && standin::Landed()) return found->pasted;
  return found ? found->text : std::nullopt;
}

bool ReplaceSelection(Window window, const std::u16string& text) {
  Log("ReplaceSelection", window);
  const auto found = Current().windows.find(window);
  if (found == Current().windows.end() || !found->second.answersSelection || !found->second.text) {
    return false;
  }
  standin::Window& control = found->second;
  // Both ends are clamped to the text. In a text of 5 units, a selection from 3 to 9 replaces 3 to
  // 5; an end before the start is raised to the start, so nothing is removed and the text is only
  // inserted.
  const size_t from = std::min<size_t>(control.start, control.text->size());
  const size_t to = std::max(from, std::min<size_t>(control.end, control.text->size()));
  control.text = control.text->substr(0, from) + text + control.text->substr(to);
  // Leaves an empty selection behind the inserted text: 2 units put in at 3 give 5 for both ends.
  control.start = control.end = static_cast<uint32_t>(from + text.size());
  return true;
}

std::optional<Point> CharPosition(Window window, uint32_t index) {
  Log("CharPosition", window);
  const standin::Window* found = Find(window);
  if (found == nullptr) return std::nullopt;
  const auto at = found->positions.find(index);
  return at == found->positions.end() ? std::nullopt : std::optional<Point>(at->second);
}

std::optional<uint32_t> LineOfPosition(Window window, uint32_t index) {
  Log("LineOfPosition", window);
  const standin::Window* found = Find(window);
  if (found == nullptr) return std::nullopt;
  uint32_t line = 0;
  while (line + 1 < found->lineStarts.size() && found->lineStarts[line + 1] <= index) ++line;
  return line;
}

std::optional<uint32_t> LineStart(Window window, uint32_t line) {
  Log("LineStart", window);
  const standin::Window* found = Find(window);
  if (found == nullptr || line >= found->lineStarts.size()) return std::nullopt;
  return found->lineStarts[line];
}

std::optional<Rect> TextArea(Window window) {
  Log("TextArea", window);
  const standin::Window* found = Find(window);
  return found ? found->area : std::nullopt;
}

std::optional<Point> ToScreen(Window window, Point point) {
  Log("ToScreen", window);
  const standin::Window* found = Find(window);
  if (found == nullptr) return std::nullopt;
  // `origin` is where the window's own 0,0 lies on the screen.
  return Point{point.x + found->origin.x, point.y + found->origin.y};
}

std::optional<std::u16string> WindowTitle(Window window) {
  Log("WindowTitle", window);
  const standin::Window* found = Find(window);
  return found ? std::optional<std::u16string>(found->title) : std::nullopt;
}

std::optional<Point> CursorPosition() {
  Log("CursorPosition", 0);
  return Current().cursor;
}

std::optional<Rect> WindowFrame(Window window) {
  Log("WindowFrame", window);
  const standin::Window* found = Find(window);
  return found ? found->frame : std::nullopt;
}

Window ChildWindow(Window parent, const char16_t* className) {
  Log("ChildWindow", parent);
  const standin::Window* found = Find(parent);
  if (found == nullptr) return 0;
  const auto child = found->children.find(className);
  return child == found->children.end() ? 0 : child->second;
}

uint32_t ClipboardSequence() { return Current().sequence; }

std::optional<std::vector<ClipboardFormat>> SnapshotClipboard() {
  Log("SnapshotClipboard", 0);
  // nullopt stands for a clipboard that could not be read; an empty one gives an empty list.
  if (Current().snapshotFails) return std::nullopt;
  return Current().clipboard;
}

std::optional<std::u16string> ClipboardText() {
  Log("ClipboardText", 0);
  for (const ClipboardFormat& format : Current().clipboard) {
    if (format.format != 13) continue;  // CF_UNICODETEXT
    // Two bytes to a unit; an odd last byte is dropped, so 5 bytes give 2 units.
    std::u16string text(format.bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      // The low byte comes first. The casts to unsigned keep a byte of 0x80 or more from being
      // sign-extended: E9 00 gives 0x00E9 and not 0xFFE9.
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(format.bytes[2 * i]) |
                                      (static_cast<unsigned char>(format.bytes[2 * i + 1]) << 8));
    }
    // Cuts at the terminator, and anything behind it is dropped. Without a NUL, find returns npos
    // and substr keeps the whole text.
    return text.substr(0, text.find(u'\0'));
  }
  return std::nullopt;
}

bool RestoreClipboard(const std::vector<ClipboardFormat>& formats) {
  Log("RestoreClipboard", formats.size());
  Current().clipboard = formats;
  // Restoring is a change of the clipboard as well, so a caller comparing sequence numbers sees
  // its own restore.
  ++Current().sequence;
  ++Current().restores;
  return true;
}

// The same number for every name, so two named formats cannot be told apart by it.
uint32_t ClipboardFormatNamed(const char16_t*) { return 0xC000; }

bool SendCopyKeys() {
  Log("SendCopyKeys", 0);
  ++Current().keysSent;
  // Without scripted text the keys count as sent but the clipboard and its sequence stay as they
  // are, like a copy with nothing selected.
  if (Current().copies) {
    std::string bytes;
    // The added NUL ends up in the bytes as the terminator ClipboardText looks for; "a" becomes 61
    // 00 00 00.
    for (char16_t unit : *Current().copies + u'\0') {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    Current().clipboard = {ClipboardFormat{13, bytes}};
    ++Current().sequence;
  }
  // Lets a test bring another window to the front while the copy is under way; 0 leaves the
  // foreground alone.
  if (Current().frontAfterCopy != 0) Current().foreground = Current().frontAfterCopy;
  return true;
}

bool SendPasteKeys() {
  Log("SendPasteKeys", 0);
  ++Current().keysSent;
  // Taken after Log has moved the clock, so the latency starts when this call ends: at clock 100
  // with 10 ms per call, it counts from 110.
  Current().pasteSentAt = Current().clock;
  return true;
}

// Only the scripted clock moves and nothing really waits, so long timeouts cost a test no time.
void Sleep(uint64_t ms) { Current().clock += ms; }

std::optional<std::u16string> ProcessImagePath(uint32_t pid) {
  Log("ProcessImagePath", pid);
  const auto found = Current().images.find(pid);
  if (found == Current().images.end()) return std::nullopt;
  return found->second;
}

Process OpenProcessHandle(uint32_t pid) {
  Log("OpenProcessHandle", pid);
  // A process that does not run and one listed as unwaitable both give null, and neither counts as
  // an open handle.
  if (Current().images.count(pid) == 0 || Current().unwaitable.count(pid) > 0) return nullptr;
  ++standin::openHandles;
  return new standin::ProcessHandle{pid};
}

void CloseProcess(Process process) {
  const auto* handle = static_cast<standin::ProcessHandle*>(process);
  // The pid is read for the log before the handle is deleted; the handle must not be used
  // afterwards.
  Log("CloseProcess", handle->pid);
  --standin::openHandles;
  delete handle;
}

std::optional<std::u16string> ProcessImagePathOf(Process process) {
  const auto* handle = static_cast<standin::ProcessHandle*>(process);
  Log("ProcessImagePathOf", handle->pid);
  const auto found = Current().images.find(handle->pid);
  if (found == Current().images.end()) return std::nullopt;
  return found->second;
}

bool ProcessEnded(Process process) {
  const auto* handle = static_cast<standin::ProcessHandle*>(process);
  Log("ProcessEnded", handle->pid);
  // Looked up anew at each call, so a test ends a process by removing its image, even while a
  // handle to it is open.
  return Current().images.count(handle->pid) == 0;
}

bool ProcessRuns(uint32_t pid) {
  Log("ProcessRuns", pid);
  return Current().images.count(pid) > 0;
}

void ReleaseObject(Object object) {
  Log("ReleaseObject", 0);
  // CreateAutomation's object is static and was not counted by New, so it must reach neither the
  // decrement nor the delete.
  if (Of(object).kind == standin::Object::kAutomation) return;  // the one client, kept
  --Current().liveObjects;
  delete static_cast<standin::Object*>(object);
}

bool EnterApartment() { return Current().apartment; }

// One client for the whole test program, as the backend keeps the first it
// makes: whether UI Automation answers is the focused element's.
Object CreateAutomation() {
  Log("CreateAutomation", 0);
  static standin::Object automation{standin::Object::kAutomation, 0};
  return &automation;
}

Object FocusedElement(Object) {
  Log("FocusedElement", 0);
  // The object holds nothing of the element. Later calls read whatever `focused` is at that
  // moment, so changing it also changes what an object already handed out answers.
  return Current().focused ? New(standin::Object::kElement) : nullptr;
}

std::optional<int32_t> IntProperty(Object, int property) {
  Log("IntProperty", static_cast<uint64_t>(property));
  // `focused` is dereferenced unchecked here and in the functions below, so it must still be set
  // when an element, a pattern or a range is used.
  const auto& ints = Current().focused->ints;
  const auto found = ints.find(property);
  return found == ints.end() ? std::nullopt : std::optional<int32_t>(found->second);
}

std::optional<bool> BoolProperty(Object, int property) {
  Log("BoolProperty", static_cast<uint64_t>(property));
  const auto& bools = Current().focused->bools;
  const auto found = bools.find(property);
  return found == bools.end() ? std::nullopt : std::optional<bool>(found->second);
}

Object TextPattern(Object) {
  Log("TextPattern", 0);
  return Current().focused->textPattern ? New(standin::Object::kPattern) : nullptr;
}

// The document's range is the range of index -1.
Object DocumentRange(Object) {
  Log("DocumentRange", 0);
  return Current().focused->document ? New(standin::Object::kRange, -1) : nullptr;
}

Object TextSelection(Object) {
  Log("TextSelection", 0);
  return Current().focused->ranges ? New(standin::Object::kRanges) : nullptr;
}

// Needs `ranges` to be set, which holds once TextSelection has returned an object.
int RangeCount(Object) { return static_cast<int>(Current().focused->ranges->size()); }

Object RangeAt(Object, int index) {
  const auto& spans = Current().focused->spans;
  // A range with a span at its index gets a place in the document and can be moved; the others
  // only have the text listed in `ranges`. The index is not compared with RangeCount.
  if (index < static_cast<int>(spans.size())) {
    return New(standin::Object::kRange, index, spans[static_cast<size_t>(index)].first,
               spans[static_cast<size_t>(index)].second);
  }
  return New(standin::Object::kRange, index);
}

std::optional<std::u16string> RangeText(Object range, int maxLength) {
  const standin::Element& focused = *Current().focused;
  const standin::Object& part = Of(range);
  // Decided before the other cases because the document's range has no start either. Here and for
  // a range with text only, `maxLength` plays no part.
  if (part.index < 0) {
    Log("RangeText document", 0);
    return focused.pasted && standin::Landed() ? focused.pasted : focused.document;
  }
  Log("RangeText", static_cast<uint64_t>(part.index));
  if (part.start < 0) return (*focused.ranges)[static_cast<size_t>(part.index)];
  // With the document "hello world", 6 to 11 gives "world", and a `maxLength` of 3 cuts that to
  // "wor". The start must lie within the document, as substr throws beyond its end.
  const std::u16string text = focused.document.value_or(std::u16string())
                                  .substr(static_cast<size_t>(part.start), static_cast<size_t>(part.end - part.start));
  return maxLength < 0 ? text : text.substr(0, static_cast<size_t>(maxLength));
}

std::optional<std::vector<double>> RangeRectangles(Object range) {
  Log("RangeRectangles", static_cast<uint64_t>(Of(range).index));
  const standin::Object& part = Of(range);
  const auto& own = Current().focused->spanRectangles;
  // Matches the exact pair of ends only. A range moved by one unit, or one without a position,
  // gets the element's common rectangles instead.
  const auto found = own.find({part.start, part.end});
  if (part.start >= 0 && found != own.end()) return found->second;
  return Current().focused->rectangles;
}

Object TextPattern2(Object) {
  Log("TextPattern2", 0);
  return Current().focused->caret ? New(standin::Object::kPattern2) : nullptr;
}

Object CaretRange(Object) {
  Log("CaretRange", 0);
  // Comes first so that `caret` is read only while the caret is active; it must then have a value,
  // as TextPattern2 has checked.
  if (!Current().focused->caretActive) return nullptr;
  // An empty range, with both ends at the caret. Index 0 and a start of 0 or more make RangeText
  // read it from the document.
  return New(standin::Object::kRange, 0, *Current().focused->caret, *Current().focused->caret);
}

Object CloneRange(Object range) {
  Log("CloneRange", 0);
  const standin::Object& part = Of(range);
  // A counted object of its own: moving the copy leaves the original where it was, and each is
  // released separately.
  return New(standin::Object::kRange, part.index, part.start, part.end);
}

namespace {

// One end of a part moved to `at`, the other with it where they would cross.
void MoveEnd(standin::Object* part, int endpoint, int at) {
  // For a part from 4 to 8, moving the start to 10 gives 10 to 10, and moving the end to 2 gives 2
  // to 2, so the start never passes the end.
  if (endpoint == kRangeStart) {
    part->start = at;
    part->end = std::max(part->end, at);
  } else {
    part->end = at;
    part->start = std::min(part->start, at);
  }
}

}  // namespace

bool MoveEndpointToEndpoint(Object range, int endpoint, Object other, int otherEndpoint) {
  Log("MoveEndpointToEndpoint", static_cast<uint64_t>(endpoint));
  const standin::Object& to = Of(other);
  // The target position is passed by value, so `range` and `other` may be the same object.
  MoveEnd(&standin::Mutable(range), endpoint, otherEndpoint == kRangeStart ? to.start : to.end);
  return true;
}

std::optional<int> MoveEndpointByUnit(Object range, int endpoint, int unit, int count) {
  Log("MoveEndpointByUnit", static_cast<uint64_t>(endpoint));
  // Fails before anything is moved, so the range keeps both its ends.
  if (Current().focused->movesFail || unit != kCharacterUnit) return std::nullopt;
  standin::Object& part = standin::Mutable(range);
  const int from = endpoint == kRangeStart ? part.start : part.end;
  // Added in 64 bits so that a very large count cannot overflow before it is clamped. In a
  // document of 11 units, moving from 5 by -200 stops at 0 and returns -5; by 20 it stops at 11
  // and returns 6.
  const int64_t wanted = static_cast<int64_t>(from) + count;
  const int size = static_cast<int>(Current().focused->document.value_or(std::u16string()).size());
  const int at = static_cast<int>(std::min<int64_t>(std::max<int64_t>(wanted, 0), size));
  MoveEnd(&part, endpoint, at);
  return at - from;
}

bool ExpandToEnclosingUnit(Object range, int unit) {
  Log("ExpandToEnclosingUnit", static_cast<uint64_t>(unit));
  standin::Object& part = standin::Mutable(range);
  const int size = static_cast<int>(Current().focused->document.value_or(std::u16string()).size());
  // Sets the end one unit after the start, or at the document's end: a start of 11 in 11 units
  // gives an empty range. This happens for any unit, and only the result tells whether it was the
  // character.
  part.end = std::min(part.start + 1, size);
  return unit == kCharacterUnit;
}

void StartEvents(EventCallback heard) {
  Log("StartEvents", 0);
  // No thread is started: the callback is kept in the desktop, where a test can reach it, and the
  // start is merely counted.
  Current().heard = heard;
  ++Current().eventThreadsStarted;
}

void FollowProcess(uint32_t pid) {
  Log("FollowProcess", pid);
  Current().followed = pid;
}

void StopEvents() {
  Log("StopEvents", 0);
  // `followed` and the count of starts stay, so a test can still read them after the stop.
  Current().heard = nullptr;
}

}  // namespace windows
}  // namespace selection
