// The Windows backend: the nine answers and the notifications of change,
// portable C++ over the Windows platform layer (layer.h). A selection is read
// through UI Automation's focused element where it answers (browsers,
// Electron, Office, modern applications), else from the focused classic
// control (EDIT and RichEdit) through its window messages.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "backend.h"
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

// A field whose text must never be read: ES_PASSWORD, or an EDIT that shows
// a password character (set after creation with EM_SETPASSWORDCHAR) or does
// not say whether it does.
bool IsPassword(Window window, uint32_t style, Control control) {
  if ((style & windows::kStylePassword) != 0) return true;
  if (control != Control::kEdit) return false;
  const std::optional<uint32_t> shown = windows::PasswordChar(window);
  return !shown || *shown != 0;
}

// The selected text of the focused control `focus` of process `pid`, and
// whether it can be edited.
void ReadControl(Window focus, int32_t pid, const Deadline& deadline, Selection* selection) {
  const Control control = ControlOf(windows::ClassName(focus));
  if (control == Control::kNone) throw NoValidSelection(pid);
  const uint32_t style = windows::WindowStyle(focus);
  if (IsPassword(focus, style, control)) throw NoValidSelection(pid);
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

// The selection of UI Automation's focused element when it is one of process
// `pid`'s with a text pattern; false when UI Automation has nothing to say of
// it. A password field is never read.
bool ReadAutomation(int32_t pid, const Deadline& deadline, Selection* selection) {
  if (!windows::EnterApartment() || Automation() == nullptr) return false;
  const Owned element(windows::FocusedElement(Automation()));
  deadline.Check();
  if (!element || windows::IntProperty(element.get(), windows::kProcessIdProperty) != pid) return false;
  if (windows::BoolProperty(element.get(), windows::kIsPasswordProperty).value_or(true)) throw NoValidSelection(pid);
  deadline.Check();
  const Owned pattern(windows::TextPattern(element.get()));
  deadline.Check();
  if (!pattern) return false;
  const Owned ranges(windows::TextSelection(pattern.get()));
  if (!ranges) throw NoValidSelection(pid);
  deadline.Check();
  // Of several ranges (several carets), the first: where the selection began.
  std::u16string text;
  if (windows::RangeCount(ranges.get()) > 0) {
    const Owned range(windows::RangeAt(ranges.get(), 0));
    const std::optional<std::u16string> read = range ? windows::RangeText(range.get()) : std::nullopt;
    if (!read) throw NoValidSelection(pid);
    text = *read;
    deadline.Check();
  }
  selection->text = ToUTF8(text);
  selection->editable = IsEditable(element.get());
  return true;
}

}  // namespace

void Initialize() {}

void RefreshFrontApplication() {}

int32_t GetFrontProcessID() {
  const Window front = windows::ForegroundWindow();
  if (front == 0) return 0;
  uint32_t thread = 0;
  return static_cast<int32_t>(windows::WindowProcessId(front, &thread));
}

std::optional<std::string> GetProcessName(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<std::u16string> path = windows::ProcessImagePath(static_cast<uint32_t>(pid));
  if (!path) return std::nullopt;
  const size_t slash = path->find_last_of(u"\\/");
  return ToUTF8(slash == std::u16string::npos ? *path : path->substr(slash + 1));
}

std::optional<std::string> GetBundleIdentifier(int32_t) { return std::nullopt; }

std::string GetFrontApplicationName() {
  return GetProcessName(GetFrontProcessID()).value_or(std::string());
}

std::string GetFrontApplicationPosition() {
  const int32_t pid = GetFrontProcessID();
  return pid > 0 && windows::ProcessRuns(static_cast<uint32_t>(pid)) ? "1,1" : "0,0";
}

std::string GetFrontApplicationCursorType() { return "arrow"; }

// Windows asks no grant of a process that reads other applications' controls
// or listens to their events: every check answers that access is there.
bool CheckAccessibilityPermissions(bool) { return true; }
std::string CheckInputMonitoringPermissions() { return "authorized"; }
std::string AskForInputMonitoringAccess() { return "authorized"; }

namespace {

// The front application's selection, read within `budget_ms`.
Selection ReadFront(uint32_t budget_ms) {
  const Window front = windows::ForegroundWindow();
  uint32_t thread = 0;
  const uint32_t pid = front == 0 ? 0 : windows::WindowProcessId(front, &thread);
  if (pid == 0) throw RuntimeException("no front process");
  Selection selection;
  ApplicationInfo application;
  application.pid = static_cast<int32_t>(pid);
  application.name = GetProcessName(application.pid);
  selection.application = application;
  const Deadline deadline(application.pid, budget_ms);
  if (ReadAutomation(application.pid, deadline, &selection)) return selection;
  const Window focus = windows::FocusedWindow(thread);
  if (focus == 0) throw NoValidSelection(application.pid);
  ReadControl(focus, application.pid, deadline, &selection);
  return selection;
}

}  // namespace

Selection GetSelection() { return ReadFront(kReadBudgetMs); }

// The richer read, as far as this backend goes yet: the selection within the
// read's deadline; no bounds, and no copy.
// A read that found no text once its time was up timed out.
Reading Read(const ReadOptions& options) {
  Reading reading;
  const uint64_t end = windows::TickCountMs() + static_cast<uint64_t>(options.timeout_ms);
  try {
    reading.selection = ReadFront(static_cast<uint32_t>(options.timeout_ms));
  } catch (const NoValidSelectionException& failure) {
    if (windows::TickCountMs() >= end) throw ReadTimedOut(failure.pid(), options.timeout_ms);
    throw;
  }
  reading.source = "accessibility";
  return reading;
}

std::string HasTextSelected() { return "0"; }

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

  void Follow(uint64_t id, int32_t pid) {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = subscribers_.find(id);
    if (found != subscribers_.end()) found->second.pid = pid;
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

}  // namespace impl
}  // namespace selection
