// A scripted Windows platform layer for the backend's tests on Linux: the
// windows, processes and event thread a test sets up, and the log of the
// calls the backend made.
#ifndef SELECTION_TEST_WINDOWS_STANDIN_H_
#define SELECTION_TEST_WINDOWS_STANDIN_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "windows/layer.h"

namespace standin {

struct Window {
  uint32_t pid = 0;
  uint32_t thread = 0;
  std::u16string className;
  uint32_t style = 0;
  std::optional<uint32_t> passwordChar = 0;  // nullopt: EM_GETPASSWORDCHAR unanswered
  bool answersSelection = true;              // EM_GETSEL
  uint32_t start = 0;
  uint32_t end = 0;
  std::optional<std::u16string> text = u"";  // nullopt: WM_GETTEXT unanswered
  // Where its characters are (EM_POSFROMCHAR, by position), where each line
  // starts (EM_LINEINDEX), its text area (EM_GETRECT, nullopt: unanswered) and
  // where its client area is on screen.
  std::map<uint32_t, selection::windows::Point> positions{};
  std::vector<uint32_t> lineStarts = {0};
  std::optional<selection::windows::Rect> area{};
  selection::windows::Point origin{};
  std::map<std::u16string, selection::windows::Window> children{};  // by class
  std::u16string title{};                             // GetWindowTextW
  std::optional<selection::windows::Rect> frame{};   // GetWindowRect; nullopt: it fails
  // What its text becomes once Ctrl+V sent to it has landed; nullopt: Ctrl+V does nothing.
  std::optional<std::u16string> pasted{};
};

// UI Automation's focused element.
struct Element {
  std::map<int, int32_t> ints;  // properties by id
  std::map<int, bool> bools;
  bool textPattern = true;
  // The selection's ranges, each nullopt where its text cannot be read;
  // nullopt where GetSelection fails.
  std::optional<std::vector<std::optional<std::u16string>>> ranges =
      std::vector<std::optional<std::u16string>>{};
  // Every range's rectangles (GetBoundingRectangles); nullopt: it fails.
  std::optional<std::vector<double>> rectangles = std::vector<double>{};
  // Its document's text (the text pattern's DocumentRange); nullopt: no
  // document range. `pasted`: what it becomes once Ctrl+V has landed.
  std::optional<std::u16string> document;
  std::optional<std::u16string> pasted;

  // Ranges that stand for parts of the document's text: where `spans` is
  // given, each selection range is its [start, end) of `document` (by
  // UTF-16 unit, the Character unit here), and ranges are cloned, moved and
  // expanded over it; a part's rectangles are its own where given.
  std::vector<std::pair<int, int>> spans;
  std::map<std::pair<int, int>, std::vector<double>> spanRectangles;
  bool movesFail = false;            // MoveEndpointByUnit fails
  std::optional<int> caret;          // TextPattern2's caret; nullopt: no TextPattern2
  bool caretActive = true;           // GetCaretRange's isActive
};

struct Desktop {
  std::optional<Element> focused;  // nullopt: UI Automation finds no focused element
  bool apartment = true;           // EnterApartment succeeds
  int liveObjects = 0;             // UI Automation objects handed out and not released

  selection::windows::Window foreground = 0;
  std::map<selection::windows::Window, Window> windows;
  std::map<uint32_t, selection::windows::Window> focus;  // by thread
  std::map<uint32_t, std::u16string> images;             // running processes by pid
  std::set<uint32_t> unwaitable;                         // OpenProcessHandle refuses them
  std::vector<std::string> calls;                        // "WindowText 2", ...
  uint64_t clock = 0;                                    // TickCountMs
  uint64_t msPerCall = 0;                                // how far each call moves it
  selection::windows::EventCallback heard = nullptr;     // while the event thread runs
  int eventThreadsStarted = 0;
  uint32_t followed = 0;                                 // FollowProcess's

  // The clipboard: its formats (snapshots fail while `snapshotFails`), its
  // sequence number, what Ctrl+C sent to the front window copies (nullopt:
  // nothing) and the front window after it (0: unchanged).
  std::vector<selection::windows::ClipboardFormat> clipboard;
  bool snapshotFails = false;
  uint32_t sequence = 1;
  std::optional<std::u16string> copies;
  selection::windows::Window frontAfterCopy = 0;
  int keysSent = 0;
  // How long after Ctrl+V the focused window or element takes the paste;
  // when it was sent (nullopt: not yet).
  uint64_t pasteLatencyMs = 0;
  std::optional<uint64_t> pasteSentAt;
  std::optional<selection::windows::Point> cursor;  // GetCursorPos; nullopt: it fails
  int restores = 0;
};

// The one desktop the stand-in layer answers from; Reset empties it.
Desktop& Current();
void Reset();

// Process handles opened and not closed, across desktops (the backend keeps
// some from one test to the next).
int OpenProcessHandles();

}  // namespace standin

#endif  // SELECTION_TEST_WINDOWS_STANDIN_H_
