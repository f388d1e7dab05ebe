// The Windows backend: the nine answers and the notifications of change,
// portable C++ over the Windows platform layer (layer.h). A selection is read
// through UI Automation's focused element where it answers (browsers,
// Electron, Office, modern applications), else from the focused classic
// control (EDIT and RichEdit) through its window messages.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "in_place.h"
#include "utf8.h"
#include "windows/layer.h"

namespace selection {
namespace impl {

namespace {

using windows::Window;

// How a control counts the positions of its selection.
enum class Control {
  kNone,      // not a text control the backend reads
  kEdit,      // EDIT: one position per UTF-16 unit of WM_GETTEXT, "\r\n" is two
  kRichEdit,  // RichEdit 2.0 and later: a line break is one position, "\r\n" in WM_GETTEXT
};

bool EqualsIgnoringCase(const std::u16string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char16_t x = a[i];
    char16_t y = static_cast<unsigned char>(b[i]);
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

Control ControlOf(const std::u16string& className) {
  // RichEdit 1.0 keeps "\r\n" as two positions, as EDIT does.
  for (const char* name : {"Edit", "RichEdit"}) {
    if (EqualsIgnoringCase(className, name)) return Control::kEdit;
  }
  for (const char* name : {"RichEdit20W", "RichEdit20A", "RICHEDIT50W", "RICHEDIT60W"}) {
    if (EqualsIgnoringCase(className, name)) return Control::kRichEdit;
  }
  return Control::kNone;
}

std::string ToUTF8(std::u16string_view text) {
  std::string out;
  AppendUTF8(text, &out);
  return out;
}

// The UTF-16 index in `text` of the control's position `position`: RichEdit
// counts a line break ("\r\n" in WM_GETTEXT) as one position.
size_t IndexOf(const std::u16string& text, uint32_t position, Control control) {
  if (control != Control::kRichEdit) return std::min<size_t>(position, text.size());
  size_t index = 0;
  for (uint32_t at = 0; at < position && index < text.size(); ++at) {
    index += (text[index] == u'\r' && index + 1 < text.size() && text[index + 1] == u'\n') ? 2 : 1;
  }
  return index;
}

// How long a selection read may go on: each request to the application is
// bounded too (window messages by kMessageTimeoutMs, UI Automation's by its
// client's timeouts), and a read that has spent this much stops after the
// request it is in.
constexpr uint64_t kReadBudgetMs = 2000;

// The end of one read's budget: past it the read fails.
class Deadline {
 public:
  Deadline(int32_t pid, uint32_t budget_ms) : pid_(pid), end_(windows::TickCountMs() + budget_ms) {}
  void Check() const {
    if (windows::TickCountMs() > end_) throw NoValidSelection(pid_);
  }

 private:
  const int32_t pid_;
  const uint64_t end_;
};

// A read that met a password field: nothing of it is read or copied.
class PasswordField : public RuntimeException {
 public:
  explicit PasswordField(int32_t pid) : RuntimeException(NoValidSelection(pid).what()) {}
};

// The EDIT controls that said they show no password character, by window
// and process, the last few. An EDIT masks its text only with ES_PASSWORD in
// its style, which EM_SETPASSWORDCHAR sets and clears along with the
// character and which every read asks again: so once an EDIT has said it
// shows none, its style alone tells whether it is masked later (as it does
// for another EDIT that gets the window's handle once it is gone). A
// RichEdit is asked on every read: its password character leaves its style
// as it is.
class UnmaskedEdits {
 public:
  bool Has(Window window, int32_t pid) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(kept_.begin(), kept_.end(), std::make_pair(window, pid)) != kept_.end();
  }
  void Add(Window window, int32_t pid) {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::find(kept_.begin(), kept_.end(), std::make_pair(window, pid)) != kept_.end()) return;
    if (kept_.size() == kMost) kept_.erase(kept_.begin());
    kept_.emplace_back(window, pid);
  }
  static UnmaskedEdits& Instance() {
    static UnmaskedEdits& instance = *new UnmaskedEdits;
    return instance;
  }

 private:
  static constexpr size_t kMost = 16;
  std::mutex lock_;
  std::vector<std::pair<Window, int32_t>> kept_;  // oldest first
};

// A field whose text must never be read: ES_PASSWORD, or an EDIT or RichEdit
// that shows a password character (set after creation with
// EM_SETPASSWORDCHAR, which RichEdit 2.0 and later take too) or does not say
// whether it does. Asked afresh each time.
bool IsPassword(Window window, uint32_t style) {
  if ((style & windows::kStylePassword) != 0) return true;
  const std::optional<uint32_t> shown = windows::PasswordChar(window);
  return !shown || *shown != 0;
}

// The same of the focused control `window` of process `pid`, of class
// `className`: an EDIT that said it shows no password character is not
// asked again.
bool IsPassword(Window window, int32_t pid, const std::u16string& className, uint32_t style) {
  if ((style & windows::kStylePassword) != 0) return true;
  const bool edit = EqualsIgnoringCase(className, "Edit");
  if (edit && UnmaskedEdits::Instance().Has(window, pid)) return false;
  if (IsPassword(window, style)) return true;
  if (edit) UnmaskedEdits::Instance().Add(window, pid);
  return false;
}

// Where the control's positions `start` to `end` are on screen, as the
// control says (EM_POSFROMCHAR of both ends, the line height from the line
// next to it, clipped to its text area); nothing where it does not say.
std::optional<Bounds> ControlBounds(Window focus, uint32_t start, uint32_t end, const Deadline& deadline) {
  using windows::Point;
  const std::optional<Point> first = windows::CharPosition(focus, start);
  const std::optional<windows::Rect> area = windows::TextArea(focus);
  if (!first || !area || area->right <= area->left || area->bottom <= area->top) return std::nullopt;
  deadline.Check();
  // The end's own position, else (at the end of the text) its last character's.
  std::optional<Point> last = end > start ? windows::CharPosition(focus, end) : first;
  if (!last && end > start) last = windows::CharPosition(focus, end - 1);
  if (!last) return std::nullopt;
  deadline.Check();
  // A line's height: to the next line's start, else from the line before.
  const int32_t y = last->y;
  int32_t height = area->bottom - y;
  const std::optional<uint32_t> line = windows::LineOfPosition(focus, end);
  if (line) {
    const std::optional<uint32_t> next = windows::LineStart(focus, *line + 1);
    const std::optional<Point> below = next ? windows::CharPosition(focus, *next) : std::nullopt;
    const int32_t below_y = below ? below->y : y;
    if (below_y > y) {
      height = below_y - y;
    } else if (*line > 0) {
      const std::optional<uint32_t> previous = windows::LineStart(focus, *line - 1);
      const std::optional<Point> above = previous ? windows::CharPosition(focus, *previous) : std::nullopt;
      const int32_t above_y = above ? above->y : y;
      if (above_y < y) height = y - above_y;
    }
  }
  deadline.Check();
  windows::Rect box;
  if (last->y == first->y) {
    box = {first->x, first->y, std::max(first->x, last->x), first->y + height};
  } else {  // over several lines: as wide as the text area
    box = {area->left, first->y, area->right, last->y + height};
  }
  box.left = std::max(box.left, area->left);
  box.top = std::max(box.top, area->top);
  box.right = std::min(box.right, area->right);
  box.bottom = std::min(box.bottom, area->bottom);
  if (box.bottom <= box.top || box.right < box.left) return std::nullopt;
  const std::optional<Point> origin = windows::ToScreen(focus, Point{box.left, box.top});
  if (!origin) return std::nullopt;
  Bounds bounds;
  bounds.x = origin->x;
  bounds.y = origin->y;
  bounds.width = box.right - box.left;
  bounds.height = box.bottom - box.top;
  return bounds;
}

// The union of a UI Automation range's rectangles (x, y, width, height each,
// in screen pixels); nothing for none, or for rectangles that say nothing.
std::optional<Bounds> UnionOf(const std::vector<double>& values) {
  std::optional<Bounds> all;
  for (size_t i = 0; i + 3 < values.size(); i += 4) {
    const double x = values[i], y = values[i + 1], width = values[i + 2], height = values[i + 3];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
        width < 0 || height <= 0) {
      continue;
    }
    if (!all) {
      all = Bounds{x, y, width, height};
      continue;
    }
    const double right = std::max(all->x + all->width, x + width);
    const double bottom = std::max(all->y + all->height, y + height);
    all->x = std::min(all->x, x);
    all->y = std::min(all->y, y);
    all->width = right - all->x;
    all->height = bottom - all->y;
  }
  return all;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text around [from, to) of `text`, `asked` UTF-16 units each side at
// most, cut at its ends; a character that a cut would split is left out.
Context ContextIn(const std::u16string& text, size_t from, size_t to, const ContextRequest& asked) {
  size_t start = from - std::min<size_t>(from, static_cast<size_t>(asked.before));
  if (start > 0 && start < from && IsLowSurrogate(text[start]) && IsHighSurrogate(text[start - 1])) ++start;
  size_t stop = std::min(text.size(), to + static_cast<size_t>(asked.after));
  if (stop < text.size() && stop > to && IsHighSurrogate(text[stop - 1]) && IsLowSurrogate(text[stop])) --stop;
  Context context;
  context.before = ToUTF8(std::u16string_view(text).substr(start, from - start));
  context.after = ToUTF8(std::u16string_view(text).substr(to, stop - to));
  return context;
}

// What a read asks beyond the selection's text, and where its answers go.
struct Asked {
  const ReadOptions* options = nullptr;
  Reading* reading = nullptr;
};

// The selected text of the focused control `focus` of process `pid`, whether
// it can be edited, and, where `bounds` is given, where it is; where `asked`
// says so, the text around it and the caret (the selection's end: EM_GETSEL
// does not tell which end moves), from the text and positions already read.
void ReadControl(Window focus, int32_t pid, const Deadline& deadline, Selection* selection,
                 std::optional<Bounds>* bounds = nullptr, const Asked& asked = Asked()) {
  const std::u16string className = windows::ClassName(focus);
  const Control control = ControlOf(className);
  if (control == Control::kNone) throw NoValidSelection(pid);
  const uint32_t style = windows::WindowStyle(focus);
  if (IsPassword(focus, pid, className, style)) throw PasswordField(pid);
  deadline.Check();
  uint32_t start = 0;
  uint32_t end = 0;
  if (!windows::SelectionRange(focus, &start, &end)) throw NoValidSelection(pid);
  deadline.Check();
  if (start > end) std::swap(start, end);
  const std::optional<std::u16string> text = windows::WindowText(focus);
  if (!text) throw NoValidSelection(pid);
  const size_t from = IndexOf(*text, start, control);
  const size_t to = std::max(from, IndexOf(*text, end, control));
  selection->text = ToUTF8(std::u16string_view(*text).substr(from, to - from));
  selection->editable = (style & windows::kStyleReadOnly) == 0;
  if (bounds != nullptr) *bounds = ControlBounds(focus, start, end, deadline);
  if (asked.options == nullptr) return;
  if (asked.options->context) asked.reading->context = ContextIn(*text, from, to, *asked.options->context);
  if (asked.options->caret) {
    Caret caret;
    caret.offset = static_cast<int64_t>(to);
    caret.bounds = ControlBounds(focus, end, end, deadline);
    asked.reading->caret = caret;
  }
}

// Sole owner of one UI Automation object, released once.
class Owned {
 public:
  explicit Owned(windows::Object object) : object_(object) {}
  ~Owned() {
    if (object_ != nullptr) windows::ReleaseObject(object_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  windows::Object get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  windows::Object object_;
};

// The process's one UI Automation client, made on first use; null where there
// is none (Wine). It is never released: it serves every thread until the
// process ends, past any point where releasing it would be safe.
windows::Object Automation() {
  static windows::Object automation = windows::CreateAutomation();
  return automation;
}

// Whether the element's text can be edited: a text field, combo box or
// document whose value is not read-only; a document without a value says
// nothing and is taken as read-only (a web page).
bool IsEditable(windows::Object element) {
  const std::optional<int32_t> type = windows::IntProperty(element, windows::kControlTypeProperty);
  if (!type) return false;
  const bool field = *type == windows::kEditControl || *type == windows::kComboBoxControl;
  if (!field && *type != windows::kDocumentControl) return false;
  if (windows::BoolProperty(element, windows::kIsValuePatternAvailableProperty).value_or(false)) {
    return !windows::BoolProperty(element, windows::kValueIsReadOnlyProperty).value_or(true);
  }
  return field;
}

// Of `text`, its first (`first`) or last `units` UTF-16 units at most; a
// character that the cut would split, or that the element's range split, is
// left out.
std::u16string CutTo(const std::u16string& text, size_t units, bool first) {
  if (first) {
    size_t stop = std::min(units, text.size());
    if (stop > 0 && IsHighSurrogate(text[stop - 1])) --stop;
    return text.substr(0, stop);
  }
  size_t start = text.size() - std::min(units, text.size());
  if (start < text.size() && IsLowSurrogate(text[start])) ++start;
  return text.substr(start);
}

// The text of the element just after (`after`) or before `range`: a copy of
// the range made empty at that end, its other end moved `count` characters
// out (cut at the element's ends), its text cut at `count` UTF-16 units;
// nothing where the element does not say.
std::optional<std::u16string> TextBeside(windows::Object range, bool after, int32_t count, const Deadline& deadline) {
  using windows::kRangeEnd;
  using windows::kRangeStart;
  if (count == 0) return std::u16string();
  const Owned beside(windows::CloneRange(range));
  if (!beside) return std::nullopt;
  const bool emptied = after ? windows::MoveEndpointToEndpoint(beside.get(), kRangeStart, range, kRangeEnd)
                             : windows::MoveEndpointToEndpoint(beside.get(), kRangeEnd, range, kRangeStart);
  deadline.Check();
  if (!emptied) return std::nullopt;
  const std::optional<int> moved = windows::MoveEndpointByUnit(beside.get(), after ? kRangeEnd : kRangeStart,
                                                               windows::kCharacterUnit, after ? count : -count);
  deadline.Check();
  if (!moved) return std::nullopt;
  const std::optional<std::u16string> text = windows::RangeText(beside.get(), after ? count : -1);
  deadline.Check();
  if (!text) return std::nullopt;
  return CutTo(*text, static_cast<size_t>(count), after);
}

// The insertion point as UI Automation gives it: TextPattern2's caret range
// where the element has one, else the end of the selection's range
// `selected` (null for none); its bounds from its rectangles, else from the
// character after it (its left edge, no wider); its offset from how far its
// start then moves back to the element's start. Nothing where the
// element does not say where it is.
std::optional<Caret> AutomationCaret(windows::Object element, windows::Object selected, const Deadline& deadline) {
  using windows::kRangeEnd;
  using windows::kRangeStart;
  windows::Object at = nullptr;
  {
    const Owned pattern2(windows::TextPattern2(element));
    deadline.Check();
    if (pattern2) at = windows::CaretRange(pattern2.get());
    deadline.Check();
  }
  if (at == nullptr && selected != nullptr) {
    at = windows::CloneRange(selected);
    if (at != nullptr && !windows::MoveEndpointToEndpoint(at, kRangeStart, selected, kRangeEnd)) {
      windows::ReleaseObject(at);
      at = nullptr;
    }
    deadline.Check();
  }
  const Owned caret_range(at);
  if (!caret_range) return std::nullopt;
  const std::optional<std::vector<double>> own = windows::RangeRectangles(caret_range.get());
  deadline.Check();
  std::optional<Bounds> bounds = own ? UnionOf(*own) : std::nullopt;
  if (!bounds) {
    const Owned cell(windows::CloneRange(caret_range.get()));
    if (cell && windows::ExpandToEnclosingUnit(cell.get(), windows::kCharacterUnit)) {
      deadline.Check();
      const std::optional<std::vector<double>> rectangles = windows::RangeRectangles(cell.get());
      if (rectangles) bounds = UnionOf(*rectangles);
      if (bounds) bounds->width = 0;
    }
    deadline.Check();
  }
  // The range itself, its start moved back as far as it goes.
  const std::optional<int> moved =
      windows::MoveEndpointByUnit(caret_range.get(), kRangeStart, windows::kCharacterUnit, -0x7FFFFFFF);
  deadline.Check();
  if (!moved) return std::nullopt;
  Caret caret;
  caret.offset = std::abs(static_cast<int64_t>(*moved));
  caret.bounds = bounds;
  return caret;
}

// The selection of UI Automation's focused element when it is one of process
// `pid`'s with a text pattern; false when UI Automation has nothing to say of
// it. A password field is never read. Where `asked` says so, the text around
// the selection's first range and the caret, each null where the element
// does not say.
bool ReadAutomation(int32_t pid, const Deadline& deadline, Selection* selection,
                    std::optional<Bounds>* bounds = nullptr, const Asked& asked = Asked()) {
  if (!windows::EnterApartment() || Automation() == nullptr) return false;
  const Owned element(windows::FocusedElement(Automation()));
  deadline.Check();
  if (!element || windows::IntProperty(element.get(), windows::kProcessIdProperty) != pid) return false;
  if (windows::BoolProperty(element.get(), windows::kIsPasswordProperty).value_or(true)) throw PasswordField(pid);
  deadline.Check();
  const Owned pattern(windows::TextPattern(element.get()));
  deadline.Check();
  if (!pattern) return false;
  const Owned ranges(windows::TextSelection(pattern.get()));
  if (!ranges) throw NoValidSelection(pid);
  deadline.Check();
  // Of several ranges (several carets), the first: where the selection began.
  std::u16string text;
  const int count = windows::RangeCount(ranges.get());
  const Owned range(count > 0 ? windows::RangeAt(ranges.get(), 0) : nullptr);
  if (count > 0) {
    if (!range) throw NoValidSelection(pid);
    const std::optional<std::u16string> read = windows::RangeText(range.get());
    if (!read) throw NoValidSelection(pid);
    text = *read;
    deadline.Check();
    if (bounds != nullptr) {
      const std::optional<std::vector<double>> rectangles = windows::RangeRectangles(range.get());
      if (rectangles) *bounds = UnionOf(*rectangles);
      deadline.Check();
    }
  }
  selection->text = ToUTF8(text);
  selection->editable = IsEditable(element.get());
  if (asked.options == nullptr) return true;
  if (asked.options->context && range) {
    const std::optional<std::u16string> before = TextBeside(range.get(), false, asked.options->context->before, deadline);
    const std::optional<std::u16string> after =
        before ? TextBeside(range.get(), true, asked.options->context->after, deadline) : std::nullopt;
    if (after) asked.reading->context = Context{ToUTF8(*before), ToUTF8(*after)};
  }
  if (asked.options->caret) asked.reading->caret = AutomationCaret(element.get(), range.get(), deadline);
  return true;
}

}  // namespace

void Initialize() {}

void RefreshFrontApplication() {}

namespace {

// The executable file names of the processes last asked about, each kept
// with a handle to its process for as long as it is kept: while that handle
// is open no other process gets the id, so a name found here is always that
// of the process with the id. Processes that have ended are let go whenever
// another is kept, and the oldest past the last few.
class ProcessNames {
 public:
  std::optional<std::u16string> Of(uint32_t pid) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Kept& kept : kept_) {
      if (kept.pid == pid) return kept.name;
    }
    Held process(windows::OpenProcessHandle(pid));
    // Where the process may be queried but not waited for: asked each time.
    const std::optional<std::u16string> path =
        process ? windows::ProcessImagePathOf(process.get()) : windows::ProcessImagePath(pid);
    if (!path) return std::nullopt;
    const size_t slash = path->find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? *path : path->substr(slash + 1);
    if (!process) return name;
    for (auto it = kept_.begin(); it != kept_.end();) {
      it = windows::ProcessEnded(it->process.get()) ? kept_.erase(it) : it + 1;
    }
    if (kept_.size() == kMost) kept_.erase(kept_.begin());
    kept_.push_back(Kept{pid, std::move(process), name});
    return name;
  }

  // Whether the process runs: its kept handle says, else OpenProcess.
  bool Runs(uint32_t pid) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const Kept& kept : kept_) {
        if (kept.pid == pid) return !windows::ProcessEnded(kept.process.get());
      }
    }
    return windows::ProcessRuns(pid);
  }

  static ProcessNames& Instance() {
    static ProcessNames& instance = *new ProcessNames;
    return instance;
  }

 private:
  // Sole owner of a process handle, closed once.
  class Held {
   public:
    explicit Held(windows::Process process) : process_(process) {}
    ~Held() {
      if (process_ != nullptr) windows::CloseProcess(process_);
    }
    Held(Held&& other) noexcept : process_(other.process_) { other.process_ = nullptr; }
    Held& operator=(Held&& other) noexcept {
      std::swap(process_, other.process_);
      return *this;
    }
    windows::Process get() const { return process_; }
    explicit operator bool() const { return process_ != nullptr; }

   private:
    windows::Process process_;
  };
  struct Kept {
    uint32_t pid;
    Held process;
    std::u16string name;
  };
  static constexpr size_t kMost = 8;
  std::mutex lock_;
  std::vector<Kept> kept_;  // oldest first
};

// The front window, its process and its thread (0 for none); for a UWP
// application, which ApplicationFrameHost frames, its own CoreWindow inside
// the frame, of the application's process. Only a frame host's window (or
// one of a process whose name cannot be had) is asked for its class.
struct Front {
  Window window = 0;
  uint32_t pid = 0;
  uint32_t thread = 0;
  std::optional<std::u16string> name;  // the process's executable file name, where it can be had
};

Front FrontWindow() {
  Front front;
  front.window = windows::ForegroundWindow();
  if (front.window == 0) return front;
  front.pid = windows::WindowProcessId(front.window, &front.thread);
  if (front.pid == 0) return Front();
  front.name = ProcessNames::Instance().Of(front.pid);
  if (front.name && !EqualsIgnoringCase(*front.name, "ApplicationFrameHost.exe")) return front;
  if (!EqualsIgnoringCase(windows::ClassName(front.window), "ApplicationFrameWindow")) return front;
  const Window core = windows::ChildWindow(front.window, u"Windows.UI.Core.CoreWindow");
  uint32_t thread = 0;
  const uint32_t application = core == 0 ? 0 : windows::WindowProcessId(core, &thread);
  if (application == 0 || application == front.pid) return front;
  return Front{core, application, thread, ProcessNames::Instance().Of(application)};
}

std::optional<std::string> NameOf(const Front& front) {
  if (!front.name) return std::nullopt;
  return ToUTF8(*front.name);
}

}  // namespace

int32_t GetFrontProcessID() { return static_cast<int32_t>(FrontWindow().pid); }

std::optional<std::string> GetProcessName(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<std::u16string> name = ProcessNames::Instance().Of(static_cast<uint32_t>(pid));
  if (!name) return std::nullopt;
  return ToUTF8(*name);
}

std::optional<std::string> GetBundleIdentifier(int32_t) { return std::nullopt; }

std::string GetFrontApplicationName() { return NameOf(FrontWindow()).value_or(std::string()); }

std::string GetFrontApplicationPosition() {
  const int32_t pid = GetFrontProcessID();
  return pid > 0 && ProcessNames::Instance().Runs(static_cast<uint32_t>(pid)) ? "1,1" : "0,0";
}

std::string GetFrontApplicationCursorType() { return "arrow"; }

// Windows asks no grant of a process that reads other applications' controls
// or listens to their events: every check answers that access is there.
bool CheckAccessibilityPermissions(bool) { return true; }
std::string CheckInputMonitoringPermissions() { return "authorized"; }
std::string AskForInputMonitoringAccess() { return "authorized"; }

namespace {

// The front application's selection, read within `budget_ms`, with its
// bounds where `bounds` is given and what else `asked` asks.
Selection ReadFront(uint32_t budget_ms, std::optional<Bounds>* bounds = nullptr,
                    const Asked& asked = Asked()) {
  const Front front = FrontWindow();
  const uint32_t pid = front.pid;
  const uint32_t thread = front.thread;
  if (pid == 0) throw RuntimeException("no front process");
  Selection selection;
  ApplicationInfo application;
  application.pid = static_cast<int32_t>(pid);
  application.name = NameOf(front);
  selection.application = application;
  const Deadline deadline(application.pid, budget_ms);
  if (ReadAutomation(application.pid, deadline, &selection, bounds, asked)) return selection;
  const Window focus = windows::FocusedWindow(thread);
  if (focus == 0) throw NoValidSelection(application.pid);
  ReadControl(focus, application.pid, deadline, &selection, bounds, asked);
  return selection;
}

// The front window's title (null for none) and frame.
std::optional<WindowInfo> FrontWindowInfo() {
  const Window front = FrontWindow().window;
  if (front == 0) return std::nullopt;
  const std::optional<std::u16string> title = windows::WindowTitle(front);
  if (!title) return std::nullopt;
  WindowInfo info;
  if (!title->empty()) info.title = ToUTF8(*title);
  const std::optional<windows::Rect> frame = windows::WindowFrame(front);
  if (frame && frame->right > frame->left && frame->bottom > frame->top) {
    info.bounds = Bounds{static_cast<double>(frame->left), static_cast<double>(frame->top),
                         static_cast<double>(frame->right - frame->left),
                         static_cast<double>(frame->bottom - frame->top)};
  }
  return info;
}

}  // namespace

Selection GetSelection() { return ReadFront(kReadBudgetMs); }

namespace {

// Why a copy was not tried: the clipboard holds what no snapshot keeps.
const char* const kNotCopiedIncomplete = "clipboard-incomplete";
constexpr uint64_t kCopyPollMs = 5;

// One copy at a time in this process: two at once would each take the
// other's copy for its own and put back what the other copied.
std::mutex& CopyTurn() {
  static std::mutex& turn = *new std::mutex;
  return turn;
}

// The selection of the front application `pid`, copied with Ctrl+C sent to
// its focused window, the clipboard put back as it was, every format byte
// for byte; nothing when no copy landed in time, no text came, or another
// application came to the front meanwhile. Not tried, and `*not_copied`
// says why, when the clipboard holds what a snapshot cannot keep.
std::optional<std::string> CopyFront(int32_t pid, uint64_t end, const char** not_copied) {
  std::unique_lock<std::mutex> turn(CopyTurn(), std::try_to_lock);
  while (!turn.owns_lock() && windows::TickCountMs() < end) {
    windows::Sleep(kCopyPollMs);
    turn.try_lock();
  }
  if (!turn.owns_lock()) return std::nullopt;
  const std::optional<std::vector<windows::ClipboardFormat>> snapshot = windows::SnapshotClipboard();
  if (!snapshot) {
    *not_copied = kNotCopiedIncomplete;
    return std::nullopt;
  }
  const uint32_t before = windows::ClipboardSequence();
  if (!windows::SendCopyKeys()) return std::nullopt;
  bool landed = windows::ClipboardSequence() != before;
  while (!landed && windows::TickCountMs() + kCopyPollMs < end) {
    windows::Sleep(kCopyPollMs);
    landed = windows::ClipboardSequence() != before;
  }
  if (!landed) return std::nullopt;  // nothing copied: nothing to put back
  const bool same_front = GetFrontProcessID() == pid;
  const std::optional<std::u16string> text = windows::ClipboardText();
  windows::RestoreClipboard(*snapshot);
  if (!same_front || !text) return std::nullopt;
  return ToUTF8(*text);
}

}  // namespace

namespace {

// The richer read: the selection within the read's deadline (`end`), with
// where it is on screen where asked; where nothing can be read (but a
// password field), the copy with Ctrl+C where asked.
Reading ReadOrCopy(const ReadOptions& options, uint64_t end) {
  Reading reading;
  reading.source = "accessibility";
  try {
    reading.selection = ReadFront(static_cast<uint32_t>(options.timeout_ms),
                                  options.bounds ? &reading.bounds : nullptr, Asked{&options, &reading});
    if (options.window) reading.window = FrontWindowInfo();
    return reading;
  } catch (const PasswordField&) {
    throw;
  } catch (const RuntimeException& failure) {
    if (options.copy != CopyMode::kKeys) throw;
    const int32_t pid = GetFrontProcessID();
    if (pid == 0 || std::string(failure.what()) != NoValidSelection(pid).what()) throw;
    const char* not_copied = nullptr;
    std::optional<std::string> text = CopyFront(pid, end, &not_copied);
    if (not_copied != nullptr) {
      throw RuntimeException(NoValidSelection(pid).what() + std::string("; not copied: ") + not_copied);
    }
    if (!text) throw;
    reading.selection = Selection();
    reading.selection.text = std::move(*text);
    ApplicationInfo application;
    application.pid = pid;
    application.name = GetProcessName(pid);
    reading.selection.application = application;
    reading.bounds.reset();
    reading.context.reset();
    reading.caret.reset();
    if (options.window) reading.window = FrontWindowInfo();
    reading.source = "copy";
    return reading;
  }
}

}  // namespace

// A read that found no text once its time was up (or within one copy poll of
// it, where the wait for a copy stops) timed out.
Reading Read(const ReadOptions& options) {
  const uint64_t end = windows::TickCountMs() + static_cast<uint64_t>(options.timeout_ms);
  try {
    return ReadOrCopy(options, end);
  } catch (const NoValidSelectionException& failure) {
    if (windows::TickCountMs() + kCopyPollMs >= end) throw ReadTimedOut(failure.pid(), options.timeout_ms);
    throw;
  }
}

std::string HasTextSelected() { return "0"; }

std::optional<Pointer> GetPointer() {
  const std::optional<windows::Point> position = windows::CursorPosition();
  if (!position) return std::nullopt;
  return Pointer{static_cast<double>(position->x), static_cast<double>(position->y)};
}

// ---- Notifications of change

const char* const kNotificationMode = "events";

namespace {

struct Subscriber {
  ChangeCallback changed;
  void* context;
  int32_t pid;
};

// Every subscription, and the layer's event thread while there is one.
class Subscriptions {
 public:
  uint64_t Subscribe(ChangeCallback changed, void* context) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    bool first;
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(mu_);
      first = subscribers_.empty();
      id = ++last_;
      subscribers_[id] = Subscriber{changed, context, 0};
    }
    if (first) windows::StartEvents(&Subscriptions::Heard);
    return id;
  }

  // The subscription follows `pid`, and the event hooks the last process
  // followed.
  void Follow(uint64_t id, int32_t pid) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto found = subscribers_.find(id);
      if (found == subscribers_.end()) return;
      found->second.pid = pid;
    }
    windows::FollowProcess(pid > 0 ? static_cast<uint32_t>(pid) : 0);
  }

  void Unsubscribe(uint64_t id) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    bool last;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (subscribers_.erase(id) == 0) return;
      last = subscribers_.empty();
    }
    if (last) windows::StopEvents();
  }

  // On the event thread, or one of UI Automation's: a foreground change
  // concerns every subscription, any other change those that follow its
  // process.
  static void Heard(uint32_t pid, bool foreground) {
    Subscriptions& all = Instance();
    std::lock_guard<std::mutex> lock(all.mu_);
    for (const auto& entry : all.subscribers_) {
      const Subscriber& subscriber = entry.second;
      if (foreground || (subscriber.pid != 0 && static_cast<uint32_t>(subscriber.pid) == pid)) {
        subscriber.changed(subscriber.context);
      }
    }
  }

  static Subscriptions& Instance() {
    static Subscriptions& instance = *new Subscriptions;
    return instance;
  }

 private:
  std::mutex lifecycle_;  // held while the event thread starts or stops
  std::mutex mu_;         // held while the table is read or changed
  std::map<uint64_t, Subscriber> subscribers_;
  uint64_t last_ = 0;
};

}  // namespace

uint64_t Subscribe(ChangeCallback changed, void* context) {
  return Subscriptions::Instance().Subscribe(changed, context);
}

void Follow(uint64_t subscription, int32_t pid) { Subscriptions::Instance().Follow(subscription, pid); }

void Unsubscribe(uint64_t subscription) { Subscriptions::Instance().Unsubscribe(subscription); }

namespace {

// UTF-8 to UTF-16; a byte that begins no sequence becomes U+FFFD.
std::u16string ToUTF16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    uint32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    bool whole = length != 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!whole) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += length;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// The text a control shows once `text` has replaced its positions `start`
// to `end` of `before`; a RichEdit keeps a line break as "\r" and gives it
// back as "\r\n", an EDIT keeps what it is given.
std::u16string Replaced(const std::u16string& before, uint32_t start, uint32_t end, Control control,
                        const std::u16string& text) {
  const size_t from = IndexOf(before, start, control);
  const size_t to = std::max(from, IndexOf(before, end, control));
  std::u16string middle;
  for (size_t i = 0; i < text.size(); ++i) {
    if (control == Control::kRichEdit && (text[i] == u'\r' || text[i] == u'\n')) {
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      middle += u"\r\n";
    } else {
      middle.push_back(text[i]);
    }
  }
  return before.substr(0, from) + middle + before.substr(to);
}

// How long the application is given to take a paste whose result cannot be
// read back before the clipboard is put back; how long one whose control
// can be read is watched for the text at most.
constexpr uint64_t kPasteSettleMs = 150;
constexpr uint64_t kPasteWaitMs = 1000;

// What the element pasted into showed before the paste, to verify it by: its
// text and its selection.
struct Shown {
  std::u16string text;
  // The selection's positions, from the edit messages; from UI Automation,
  // which does not say where its selection is, nothing but its text.
  std::optional<std::pair<uint32_t, uint32_t>> range;
  std::u16string selected;

  // Whether `after` is the text with `pasted` in place of the selection: at
  // its start, its positions counted as an EDIT or as a RichEdit counts them
  // (a class the backend does not know does not say which); from UI
  // Automation, in place of one occurrence of the selected text.
  bool Holds(const std::optional<std::u16string>& after, const std::u16string& pasted) const {
    if (!after) return false;
    if (!range) return InPlace(text, selected, pasted, *after);
    return *after == Replaced(text, range->first, range->second, Control::kEdit, pasted) ||
           *after == Replaced(text, range->first, range->second, Control::kRichEdit, pasted);
  }
};

// Where a paste is read back from: the focused element's document through
// UI Automation's text pattern, where it has one that answers, else the
// focused window's edit messages (a control of a class the backend does not
// know, such as an application's own EDIT), as the read reads an EDIT.
class ReadBack {
 public:
  // `pattern` (null for none) stays the caller's.
  ReadBack(Window focus, windows::Object pattern) : focus_(focus), pattern_(pattern) {}

  // What the element shows before the paste; nothing where it cannot be
  // read, or is a password field, whose text is never read.
  std::optional<Shown> Before() {
    if (pattern_ != nullptr) {
      std::optional<std::u16string> document = Document();
      if (document) {
        document_ = true;
        const Owned ranges(windows::TextSelection(pattern_));
        if (!ranges) return std::nullopt;
        Shown shown;
        shown.text = std::move(*document);
        if (windows::RangeCount(ranges.get()) > 0) {
          const Owned range(windows::RangeAt(ranges.get(), 0));
          std::optional<std::u16string> selected = range ? windows::RangeText(range.get()) : std::nullopt;
          if (!selected) return std::nullopt;
          shown.selected = std::move(*selected);
        }
        return shown;
      }
    }
    if (IsPassword(focus_, windows::WindowStyle(focus_))) return std::nullopt;
    uint32_t start = 0;
    uint32_t end = 0;
    if (!windows::SelectionRange(focus_, &start, &end)) return std::nullopt;
    std::optional<std::u16string> text = windows::WindowText(focus_);
    if (!text) return std::nullopt;
    Shown shown;
    shown.text = std::move(*text);
    shown.range = std::make_pair(std::min(start, end), std::max(start, end));
    return shown;
  }

  // The element's text now, from where Before read it.
  std::optional<std::u16string> Text() const { return document_ ? Document() : windows::WindowText(focus_); }

 private:
  std::optional<std::u16string> Document() const {
    const Owned range(windows::DocumentRange(pattern_));
    return range ? windows::RangeText(range.get()) : std::nullopt;
  }

  const Window focus_;
  const windows::Object pattern_;
  bool document_ = false;
};

// The text pasted with Ctrl+V into the focused window of the front
// application `pid`: the clipboard snapshotted (only where every format can
// be kept), the text put on it kept out of history and the cloud clipboard,
// then, once the element shows the text in place (where `back` can read it)
// or the application has had a short while, the clipboard put back format by
// format, byte for byte. Returns whether the text was seen in place.
bool PasteFront(int32_t pid, ReadBack& back, const std::u16string& text, uint64_t end) {
  std::unique_lock<std::mutex> turn(CopyTurn(), std::try_to_lock);
  while (!turn.owns_lock() && windows::TickCountMs() < end) {
    windows::Sleep(kCopyPollMs);
    turn.try_lock();
  }
  if (!turn.owns_lock()) {
    throw WriteFailure(kWriteTimedOut, pid, "another paste or copy held the clipboard; try again");
  }
  const std::optional<Shown> before = back.Before();
  const std::optional<std::vector<windows::ClipboardFormat>> snapshot = windows::SnapshotClipboard();
  if (!snapshot) {
    throw WriteFailure(kNotPasted, pid, std::string("the paste was not tried; not pasted: ") + kNotCopiedIncomplete);
  }
  if (GetFrontProcessID() != pid) {
    throw WriteFailure(kFrontChanged, pid, "another application came to the front; nothing was written");
  }
  std::string bytes;
  for (char16_t unit : text + u'\0') {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  constexpr uint32_t kUnicodeText = 13;  // CF_UNICODETEXT
  if (!windows::RestoreClipboard({windows::ClipboardFormat{kUnicodeText, bytes}})) {
    windows::RestoreClipboard(*snapshot);
    throw WriteFailure(kNotPasted, pid, "the paste was not tried; not pasted: clipboard-access");
  }
  const bool sent = windows::SendPasteKeys();
  // A paste that leaves the text as it was (the text is the selection) shows
  // nothing to wait for: the application has its short while all the same.
  const bool watchable = before && !before->Holds(before->text, text);
  bool verified = false;
  const uint64_t until =
      std::min(end, windows::TickCountMs() + (watchable ? kPasteWaitMs : kPasteSettleMs));
  while (sent) {
    if (watchable) verified = before->Holds(back.Text(), text);
    if (verified || windows::TickCountMs() + kCopyPollMs >= until) break;
    windows::Sleep(kCopyPollMs);
  }
  if (sent && before && !watchable) verified = before->Holds(back.Text(), text);
  windows::RestoreClipboard(*snapshot);
  if (!sent) throw WriteFailure(kNotPasted, pid, "the paste was not tried; not pasted: keys-refused");
  return verified;
}

}  // namespace

// The write: the focused EDIT or RichEdit's selection replaced with
// EM_REPLACESEL (which its Undo takes back), and its text read back to
// verify. A password field and a read-only control are never written;
// another element (UI Automation's, which has no insertion) is pasted into
// where the caller allows it, else refused.
Written Write(const WriteOptions& options) {
  const Front front = FrontWindow();
  const uint32_t thread = front.thread;
  const uint32_t front_pid = front.pid;
  if (front_pid == 0) throw RuntimeException("no front process");
  const int32_t pid = static_cast<int32_t>(front_pid);
  Written written;
  written.application.pid = pid;
  written.application.name = NameOf(front);
  const uint64_t end = windows::TickCountMs() + static_cast<uint64_t>(options.timeout_ms);
  const auto in_time = [&] {
    if (windows::TickCountMs() > end) {
      throw WriteFailure(kWriteTimedOut, pid, "the application did not answer in time; allow a longer timeout");
    }
  };
  const Window focus = windows::FocusedWindow(thread);
  if (focus == 0) throw WriteFailure(kNothingFocused, pid, "no control has the keyboard focus; focus a text field first");
  const std::u16string className = windows::ClassName(focus);
  const Control control = ControlOf(className);
  if (control == Control::kNone) {
    // UI Automation's element, where it answers, says whether it is a
    // password field and whether it can be edited, and its text pattern
    // gives its text to verify the paste by.
    const bool automation = windows::EnterApartment() && Automation() != nullptr;
    const Owned element(automation ? windows::FocusedElement(Automation()) : nullptr);
    const bool own = element && windows::IntProperty(element.get(), windows::kProcessIdProperty) == pid;
    if (own) {
      if (windows::BoolProperty(element.get(), windows::kIsPasswordProperty).value_or(true)) {
        throw WriteFailure(kPasswordField, pid, "the focused element is a password field, which is never written");
      }
      if (!IsEditable(element.get())) {
        throw WriteFailure(kNotEditable, pid, "the focused element's text cannot be changed");
      }
    }
    if (!options.paste) {
      throw WriteFailure(kNotEditable, pid,
                         "the focused control is not an EDIT or RichEdit, and UI Automation has no insertion; "
                         "pass paste: true to paste it instead");
    }
    const Owned pattern(own ? windows::TextPattern(element.get()) : nullptr);
    ReadBack back(focus, pattern.get());
    written.verified = PasteFront(pid, back, ToUTF16(options.text), end);
    written.method = "paste";
    return written;
  }
  const uint32_t style = windows::WindowStyle(focus);
  if (IsPassword(focus, pid, className, style)) {
    throw WriteFailure(kPasswordField, pid, "the focused control is a password field, which is never written");
  }
  if ((style & windows::kStyleReadOnly) != 0) {
    throw WriteFailure(kNotEditable, pid, "the focused control is read-only");
  }
  in_time();
  uint32_t start = 0;
  uint32_t stop = 0;
  if (!windows::SelectionRange(focus, &start, &stop)) {
    throw WriteFailure(kWriteTimedOut, pid, "the control did not say where its selection is; try again");
  }
  if (start > stop) std::swap(start, stop);
  const std::optional<std::u16string> before = windows::WindowText(focus);
  in_time();
  if (GetFrontProcessID() != pid) {
    throw WriteFailure(kFrontChanged, pid, "another application came to the front; nothing was written");
  }
  const std::u16string text = ToUTF16(options.text);
  if (!windows::ReplaceSelection(focus, text)) {
    throw WriteFailure(kWriteTimedOut, pid, "the control did not answer; try again");
  }
  written.method = "message";
  const std::optional<std::u16string> after = windows::WindowText(focus);
  written.verified = before && after && *after == Replaced(*before, start, stop, control, text);
  return written;
}

}  // namespace impl
}  // namespace selection
