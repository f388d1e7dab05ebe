// The Windows platform layer: every Win32 and UI Automation call the Windows
// backend makes, one function per call, with nothing decided here. win32.cc implements it over
// Windows; the backend's tests link a scripted stand-in instead.
#ifndef SELECTION_WINDOWS_LAYER_H_
#define SELECTION_WINDOWS_LAYER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selection {
namespace windows {

// A window handle's value (an HWND); 0 for none. Windows are not owned.
using Window = uintptr_t;

// Window styles the backend reads (GWL_STYLE bits of EDIT and RichEdit).
constexpr uint32_t kStylePassword = 0x0020;  // ES_PASSWORD
constexpr uint32_t kStyleReadOnly = 0x0800;  // ES_READONLY

// How long one message to another process may take before it counts as not
// answered (a hung application).
constexpr uint32_t kMessageTimeoutMs = 500;

uint64_t TickCountMs();                       // GetTickCount64: milliseconds since boot
void Sleep(uint64_t ms);                      // Sleep

Window ForegroundWindow();                    // GetForegroundWindow
// GetWindowThreadProcessId: the process id, and the window's thread in
// `*thread`; 0 when the window is gone.
uint32_t WindowProcessId(Window window, uint32_t* thread);
Window FocusedWindow(uint32_t thread);        // GetGUIThreadInfo's hwndFocus
std::u16string ClassName(Window window);      // GetClassNameW; "" when gone
uint32_t WindowStyle(Window window);          // GetWindowLongPtrW(GWL_STYLE)
// EM_GETPASSWORDCHAR, bounded: the character an EDIT or RichEdit shows in place of each
// typed one, 0 for none; nullopt when the control does not answer.
std::optional<uint32_t> PasswordChar(Window window);
// EM_GETSEL, bounded: the selection's start and end in the control's own
// character positions; false when it does not answer.
bool SelectionRange(Window window, uint32_t* start, uint32_t* end);
// WM_GETTEXTLENGTH and WM_GETTEXT, bounded; nullopt when it does not answer.
std::optional<std::u16string> WindowText(Window window);

// EM_REPLACESEL with undo (wParam TRUE), bounded: the control's selection
// replaced by `text`, as typing would, so that its Undo gives the old text
// back; false when it does not answer.
bool ReplaceSelection(Window window, const std::u16string& text);

// A point or a rectangle in pixels.
struct Point {
  int32_t x = 0, y = 0;
};
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// EM_POSFROMCHAR in its EDIT form (the character's index in wParam, which
// RichEdit takes too for an index below 0x40000), bounded: the top left of
// the character at `index` in the control's client coordinates; nullopt for
// a position past the text, or when it does not answer.
std::optional<Point> CharPosition(Window window, uint32_t index);
// EM_LINEFROMCHAR and EM_LINEINDEX, bounded: the line of a position, and the
// first position of a line (nullopt past the last line or unanswered).
std::optional<uint32_t> LineOfPosition(Window window, uint32_t index);
std::optional<uint32_t> LineStart(Window window, uint32_t line);
// EM_GETRECT, bounded: the formatting rectangle, in client coordinates.
std::optional<Rect> TextArea(Window window);
// ClientToScreen; nullopt when the window is gone.
std::optional<Point> ToScreen(Window window, Point point);
// GetWindowTextLengthW and GetWindowTextW: a top-level window's title ("" for
// none); nullopt when the window is gone.
std::optional<std::u16string> WindowTitle(Window window);
// GetWindowRect: the window's frame in screen pixels; nullopt when it is gone.
std::optional<Rect> WindowFrame(Window window);
// GetCursorPos: where the pointer is, in screen pixels; nullopt when it cannot be had.
std::optional<Point> CursorPosition();
// FindWindowExW: the first child window of `parent` of the class; 0 for none.
Window ChildWindow(Window parent, const char16_t* className);

// The clipboard. A format's data, by its number (registered formats by the
// number RegisterClipboardFormatW gives them in this session).
struct ClipboardFormat {
  uint32_t format = 0;
  std::string bytes;
};
uint32_t ClipboardSequence();  // GetClipboardSequenceNumber
// Every format's bytes, in EnumClipboardFormats' order (a bitmap or palette
// that the system makes from a DIB on the clipboard left out); nullopt when
// the clipboard cannot be opened or a format's data is not memory (a GDI
// object, a format the owner displays) or cannot be had.
std::optional<std::vector<ClipboardFormat>> SnapshotClipboard();
std::optional<std::u16string> ClipboardText();  // CF_UNICODETEXT, to its NUL
// Empties the clipboard and puts every format back, with its bytes; a
// snapshot with formats also gets the formats that keep it out of
// clipboard history, the cloud clipboard and clipboard monitors
// (CanIncludeInClipboardHistory and CanUploadToCloudClipboard as DWORD 0,
// ExcludeClipboardContentFromMonitorProcessing). False when it could not.
bool RestoreClipboard(const std::vector<ClipboardFormat>& formats);
// The registered format's number; 0 when it cannot be registered.
uint32_t ClipboardFormatNamed(const char16_t* name);
// SendInput: Ctrl+C, to the focused window of the foreground thread; false
// when the input could not be sent.
bool SendCopyKeys();
// SendInput: Ctrl+V, the same way.
bool SendPasteKeys();

// OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, then
// QueryFullProcessImageNameW: the executable's full path; nullopt when no
// running process has the id or its image cannot be read.
std::optional<std::u16string> ProcessImagePath(uint32_t pid);
// A process handle, owned: closed with CloseProcess exactly once. While it is
// open the system gives the process's id to no other process, even after the
// process has ended.
using Process = void*;
// OpenProcess with SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION; null
// when no running process has the id or it may not be opened so.
Process OpenProcessHandle(uint32_t pid);
void CloseProcess(Process process);                                // CloseHandle
std::optional<std::u16string> ProcessImagePathOf(Process process);  // QueryFullProcessImageNameW
bool ProcessEnded(Process process);  // WaitForSingleObject(process, 0) is WAIT_OBJECT_0
// OpenProcess succeeds, or fails for want of access only: a process has the id.
bool ProcessRuns(uint32_t pid);

// UI Automation. An Object is an owned COM interface pointer, released with
// ReleaseObject exactly once.
using Object = void*;
void ReleaseObject(Object object);

// UI Automation's identifiers the backend reads.
constexpr int kProcessIdProperty = 30002;                // UIA_ProcessIdPropertyId
constexpr int kControlTypeProperty = 30003;              // UIA_ControlTypePropertyId
constexpr int kIsPasswordProperty = 30019;               // UIA_IsPasswordPropertyId
constexpr int kIsValuePatternAvailableProperty = 30043;  // UIA_IsValuePatternAvailablePropertyId
constexpr int kValueIsReadOnlyProperty = 30046;          // UIA_ValueIsReadOnlyPropertyId
constexpr int kComboBoxControl = 50003;                  // UIA_ComboBoxControlTypeId
constexpr int kEditControl = 50004;                      // UIA_EditControlTypeId
constexpr int kDocumentControl = 50030;                  // UIA_DocumentControlTypeId

// How long UI Automation waits for an application to connect, and for each
// request to be answered (IUIAutomation2's timeouts).
constexpr uint32_t kAutomationConnectionTimeoutMs = 500;
constexpr uint32_t kAutomationTransactionTimeoutMs = 1000;

// CoInitializeEx: the calling thread in the multithreaded apartment until it
// ends; false when it cannot be (a thread in a single-threaded one).
bool EnterApartment();
// CoCreateInstance of CUIAutomation8, its timeouts set, else of CUIAutomation;
// null when neither can be made.
Object CreateAutomation();
Object FocusedElement(Object automation);  // IUIAutomation::GetFocusedElement; null for none
// GetCurrentPropertyValueEx (not ignoring default values) of an integer or a
// boolean property; nullopt when it fails or the value is of another type.
std::optional<int32_t> IntProperty(Object element, int property);
std::optional<bool> BoolProperty(Object element, int property);
Object TextPattern(Object element);        // GetCurrentPatternAs(UIA_TextPatternId); null for none
Object TextPattern2(Object element);       // GetCurrentPatternAs(UIA_TextPattern2Id); null for none
Object TextSelection(Object textPattern);  // IUIAutomationTextPattern::GetSelection; null on failure
Object DocumentRange(Object textPattern);  // IUIAutomationTextPattern::get_DocumentRange; null on failure
// IUIAutomationTextPattern2::GetCaretRange: the degenerate range at the caret;
// null on failure and where the text has not the keyboard focus (isActive).
Object CaretRange(Object textPattern2);
int RangeCount(Object ranges);             // IUIAutomationTextRangeArray::get_Length; 0 on failure
Object RangeAt(Object ranges, int index);  // IUIAutomationTextRangeArray::GetElement
// IUIAutomationTextRange::GetText: at most `maxLength` characters, -1 for all.
std::optional<std::u16string> RangeText(Object range, int maxLength = -1);

// A text range's ends, and the unit it is moved by.
constexpr int kRangeStart = 0;      // TextPatternRangeEndpoint_Start
constexpr int kRangeEnd = 1;        // TextPatternRangeEndpoint_End
constexpr int kCharacterUnit = 0;   // TextUnit_Character
Object CloneRange(Object range);    // IUIAutomationTextRange::Clone; null on failure
// MoveEndpointByRange: the range's `endpoint` moved to `other`'s `otherEndpoint`.
bool MoveEndpointToEndpoint(Object range, int endpoint, Object other, int otherEndpoint);
// MoveEndpointByUnit: `count` units on (back where negative), cut at the
// text's ends; how many it moved, nullopt on failure.
std::optional<int> MoveEndpointByUnit(Object range, int endpoint, int unit, int count);
bool ExpandToEnclosingUnit(Object range, int unit);  // ExpandToEnclosingUnit
// IUIAutomationTextRange::GetBoundingRectangles: x, y, width, height of each
// line's rectangle in screen pixels; nullopt on failure.
std::optional<std::vector<double>> RangeRectangles(Object range);

// What an event calls: with the process of the event's window or element,
// and whether it was a foreground change.
using EventCallback = void (*)(uint32_t pid, bool foreground);

// A handler of UI Automation's focus-changed and text-selection-changed
// events (owned) that calls `heard` on UI Automation's threads.
Object CreateAutomationHandler(EventCallback heard);
// AddFocusChangedEventHandler, and AddAutomationEventHandler for the text
// selection's changes over the whole desktop (the root element's subtree);
// false when either fails (both are then removed).
bool AddAutomationHandlers(Object automation, Object handler);
void RemoveAutomationHandlers(Object automation);  // RemoveAllEventHandlers

// Events: a thread of the layer's own, with a message loop and out-of-context
// WinEvent hooks (SetWinEventHook) for foreground, focus, selection and value
// changes, and, where UI Automation answers, its handlers above. `heard` is
// called for each event: on that thread for the WinEvents, on UI
// Automation's own for its events.
void StartEvents(EventCallback heard);
// Returns once the thread has ended and its handlers are removed.
void StopEvents();
// The process whose selection changes (the caret's moves, value and text
// selection changes) the hooks listen to: they are made for that process
// alone, so that no other application's events wake the thread; 0 for none.
// Foreground and focus changes are heard from every process.
void FollowProcess(uint32_t pid);

}  // namespace windows
}  // namespace selection

#endif  // SELECTION_WINDOWS_LAYER_H_
