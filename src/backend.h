// The backend's interface: the records and functions the binding layer calls.
// Plain values in, plain values out; no script value ever crosses.
#ifndef SELECTION_BACKEND_H_
#define SELECTION_BACKEND_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace selection {

// The backend's one failure: its message is what script sees in the rejection.
class RuntimeException : public std::exception {
 public:
  explicit RuntimeException(const std::string& message);
  ~RuntimeException() override;
  const char* what() const noexcept override;

 private:
  std::string message_;
};

// The failure of a selection read, whatever its cause: "no valid selection,
// pid:" followed directly by the process id.
class NoValidSelectionException : public RuntimeException {
 public:
  explicit NoValidSelectionException(int32_t pid);
  ~NoValidSelectionException() override;
  int32_t pid() const { return pid_; }

 private:
  int32_t pid_;
};
NoValidSelectionException NoValidSelection(int32_t pid);

// The richer read's own failures, which getSelection() reports as
// NoValidSelection: the read ran out of its `timeout_ms` ("read timed out
// after 300 ms, pid:123"), or the application is left alone, `left_ms` more,
// after it did not answer ("application left alone for 812 ms after it did
// not answer, pid:123"). The binding gives each its own code.
RuntimeException ReadTimedOut(int32_t pid, int32_t timeout_ms);
RuntimeException LeftAlone(int32_t pid, int64_t left_ms);

namespace impl {

struct ApplicationInfo {
  int32_t pid = 0;
  std::optional<std::string> name;              // the executable's file name
  std::optional<std::string> bundleIdentifier;
};

struct Selection {
  std::string text;  // UTF-8 bytes, possibly empty
  bool editable = false;
  std::optional<ApplicationInfo> application;
};

void Initialize();

// Called on the script thread before a call that reads the front application
// is queued. Where that thread is the main thread and nothing runs its run
// loop (plain Node.js), turns the loop once without waiting, so that the
// system's record of the front application catches up; otherwise nothing.
void RefreshFrontApplication();

#ifdef SELECTION_BACKEND_THREAD
// A backend with a thread of its own runs every call there, one at a time,
// in the order queued: `call` makes one of the calls below and hands on its
// answer. It never runs on the thread that queues it.
void Queue(std::function<void()> call);
#endif

// Front application.
int32_t GetFrontProcessID();
std::optional<std::string> GetProcessName(int32_t pid);
std::optional<std::string> GetBundleIdentifier(int32_t pid);
std::string GetFrontApplicationName();
std::string GetFrontApplicationPosition();
std::string GetFrontApplicationCursorType();

// Permissions and the settings pane.
bool CheckAccessibilityPermissions(bool prompt);
std::string CheckInputMonitoringPermissions();
std::string AskForInputMonitoringAccess();
void OpenPrefPane(const std::string& anchor);

// The whole selection.
Selection GetSelection();
std::string HasTextSelected();

// ---- The richer read: a deadline, where the selection is, the Copy fallback

// Where the selection is on screen, in the desktop's global coordinates.
struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
};

// Where no accessibility text is found: no copy, the front application's own
// Copy menu item, or that item else Command-C posted to the application alone.
enum class CopyMode { kNone, kMenu, kKeys };

// How much of the element's text around the selection to give, in UTF-16
// units each side (0 to kMaxContext).
struct ContextRequest {
  int32_t before = 0;
  int32_t after = 0;
};
constexpr int32_t kMaxContext = 10000;

struct ReadOptions {
  bool bounds = true;
  int32_t timeout_ms = 2000;  // the whole read settles within it
  CopyMode copy = CopyMode::kNone;
  std::optional<ContextRequest> context;  // none: not asked
  bool caret = false;
  bool window = false;
};

// The text of the selection's element just before and after it, cut at the
// element's ends (a character that the cut would split is left out).
struct Context {
  std::string before;
  std::string after;
};

// The insertion point (where something is selected, the selection's end): its
// offset in the element, in UTF-16 units, and the character cell or the
// zero-width line there.
struct Caret {
  int64_t offset = 0;
  std::optional<Bounds> bounds;
};

// The focused window of the front application.
struct WindowInfo {
  std::optional<std::string> title;
  std::optional<Bounds> bounds;
};

struct Reading {
  Selection selection;
  std::optional<Bounds> bounds;  // none where the application does not say
  std::string source;            // "accessibility", "primary" or "copy"
  // What was asked beyond the selection, each none where not known.
  bool context_asked = false, caret_asked = false, window_asked = false;
  std::optional<Context> context;
  std::optional<Caret> caret;
  std::optional<WindowInfo> window;
};

// Fails as GetSelection does.
Reading Read(const ReadOptions& options);

// Where the pointer is on screen, in the same coordinates as Bounds; none
// where the platform does not say (Wayland).
struct Pointer {
  double x = 0, y = 0;
};
std::optional<Pointer> GetPointer();

// ---- Writing: the selection of the focused element replaced

struct WriteOptions {
  std::string text;           // UTF-8
  int32_t timeout_ms = 2000;  // the whole write settles within it
  bool paste = false;         // the clipboard fallback allowed
};

struct Written {
  ApplicationInfo application;
  std::string method;     // "accessibility", "message" or "paste"
  bool verified = false;  // reading the element back showed the text in place
};

// Why a write failed, as the first words of its message; each is followed
// by ", pid:" and the process id, then ": " and what to do. The binding
// layer turns each into its code.
extern const char* const kNothingFocused;     // ERR_NOTHING_FOCUSED
extern const char* const kNotEditable;        // ERR_NOT_EDITABLE
extern const char* const kPasswordField;      // ERR_PASSWORD_FIELD
extern const char* const kFrontChanged;       // ERR_FRONT_CHANGED
extern const char* const kWriteTimedOut;      // ERR_WRITE_TIMEOUT
extern const char* const kNotPasted;          // ERR_NOT_PASTED, then "; not pasted: " and why
extern const char* const kPrimaryOnly;        // ERR_PRIMARY_ONLY
// "<reason>, pid:<pid>: <advice>".
RuntimeException WriteFailure(const char* reason, int32_t pid, const std::string& advice);

// Fails with "no front process", "permission not enabled" or a WriteFailure.
Written Write(const WriteOptions& options);

// ---- Notifications of change

// How the backend learns of changes: "events" where the platform tells it,
// "polling" where it cannot (a watcher then relies on its safety poll).
extern const char* const kNotificationMode;

// A subscriber's `changed(context)` is called, on a thread of the backend's
// own, whenever the application it follows posts a change of its selection,
// focus or windows, and whenever any followed application is activated or
// deactivated. Calls are not queued: a subscriber coalesces them itself.
using ChangeCallback = void (*)(void* context);
uint64_t Subscribe(ChangeCallback changed, void* context);
// The application the subscription follows; 0 for none.
void Follow(uint64_t subscription, int32_t pid);
// Once it returns, `changed` is never called again for the subscription;
// with the last subscription the backend stops listening (on macOS its
// observer thread ends). Not from `changed`.
void Unsubscribe(uint64_t subscription);

}  // namespace impl
}  // namespace selection

#endif  // SELECTION_BACKEND_H_
