// The platform layer: every desktop operation the backend makes, one function
// per framework call, with nothing decided here. macOS implements it over the
// real frameworks (mac/platform.mm); every other build over the simulated
// desktop (simulated/).
#ifndef SELECTION_PLATFORM_H_
#define SELECTION_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace selection {
namespace platform {

// An opaque, reference-counted platform value (a CFTypeRef on macOS). Values
// returned by a Create or Copy function, and by a Copy out-parameter, belong
// to the caller, who releases them with Release exactly once.
using Value = const void*;

// Result code of an accessibility call (an AXError on macOS): 0 is success,
// anything else is failure.
using AXResult = int32_t;
constexpr AXResult kAXSuccess = 0;

enum class Kind { kElement, kArray, kString, kOther };

// Ownership and kinds. KindOf must not be given null.
void Release(Value value);
Kind KindOf(Value value);

// Workspace and running applications. Application values are owned.
Value CopyFrontmostApplication();                 // null when there is none
int32_t ProcessIdentifier(Value application);
Value CopyRunningApplication(int32_t pid);        // null when none has the id
Value CopyExecutableFileName(Value application);  // null when no executable URL
Value CopyBundleIdentifier(Value application);    // null when it has none
// Whether the application's bundle holds the framework `name`
// (Contents/Frameworks/<name>.framework).
bool HasBundledFramework(Value application, const char* name);

// Platform strings. UTF8Length is the byte count of the string's UTF-8 form:
// 0 for null, for the empty string and for a string without a UTF-8 form.
// CopyUTF8 writes the first `length` bytes of that form to `out`.
size_t UTF8Length(Value string);
void CopyUTF8(Value string, char* out, size_t length);
// The string's UTF-16 form, which every platform string has: UTF16Length is
// its count of UTF-16 units (0 for null), and CopyUTF16 writes the first
// `length` units, at most that count, to `out`.
size_t UTF16Length(Value string);
void CopyUTF16(Value string, char16_t* out, size_t length);

// Accessibility.
bool IsProcessTrusted(bool prompt);
Value CreateApplicationElement(int32_t pid);  // null when none can be made
AXResult SetAttributeValueTrue(Value element, const char* attribute);
AXResult SetAttributeValueFalse(Value element, const char* attribute);
// Whether the attribute can be set (AXUIElementIsAttributeSettable).
AXResult IsAttributeSettable(Value element, const char* attribute, bool* out);
// `*out` must be null on entry; on return it may hold a value even on failure.
AXResult CopyAttributeValue(Value element, const char* attribute, Value* out);
AXResult CopyParameterizedAttributeValue(Value element, const char* attribute,
                                         Value parameter, Value* out);
long ArrayCount(Value array);
Value ArrayValueAtIndex(Value array, long index);  // borrowed, never released
bool EqualsString(Value value, const char* text);  // CFEqual with a constant

// Where the pointer is (NSEvent's mouseLocation), flipped to the top-left
// origin of the main display that accessibility uses; false without a screen.
bool PointerLocation(double* x, double* y);

// Input Monitoring and the system.
bool SystemVersionAtLeast(int major, int minor, int patch);
int32_t HIDCheckAccess(uint32_t requestType);
bool HIDRequestAccess(uint32_t requestType);
void OpenURL(const std::string& url);

// The calling thread's run loop (a CFRunLoop on macOS).
bool CurrentRunLoopIsMain();     // it is the main thread's run loop
bool CurrentRunLoopIsRunning();  // it is running: the call comes from inside a turn
void RunCurrentRunLoopOnce();    // one turn in the default mode, without waiting

// What a run-loop source or an observer's notification calls, on the thread
// whose run loop it is attached to. It must outlive its registration.
class NotificationTarget {
 public:
  virtual void Notify() = 0;

 protected:
  ~NotificationTarget() = default;
};

// A run loop of one's own: the current thread's (owned), run until stopped
// in the default mode, with sources added to and removed from that mode.
Value CopyCurrentRunLoop();
void RunCurrentRunLoop();  // returns once StopRunLoop is called, or it has no source
void StopRunLoop(Value runLoop);
// A source that calls `target` on its run loop's thread once signalled (owned).
Value CreateRunLoopSource(NotificationTarget* target);
void SignalRunLoopSource(Value runLoop, Value source);  // and wakes the loop
void AddRunLoopSource(Value runLoop, Value source);
void RemoveRunLoopSource(Value runLoop, Value source);

// Accessibility observers (AXObserver on macOS): an observer of the process
// `pid` (owned) calls the target of each registration on the thread whose
// run loop its source is attached to. ObserverRunLoopSource is borrowed.
AXResult CreateObserver(int32_t pid, Value* out);
AXResult AddObserverNotification(Value observer, Value element, const char* notification,
                                 NotificationTarget* target);
AXResult RemoveObserverNotification(Value observer, Value element, const char* notification);
Value ObserverRunLoopSource(Value observer);


// ---- The richer read: deadlines, where the selection is, the Copy fallback

// How long accessibility requests to `element` (that element only) wait for
// its application before they fail with kAXErrorCannotComplete
// (AXUIElementSetMessagingTimeout); 0 restores the default.
AXResult SetMessagingTimeout(Value element, float seconds);
// The CGRect an AXValue holds; false for any other value.
bool RectValue(Value value, double* x, double* y, double* width, double* height);
// The CGPoint, CGSize or CFRange an AXValue holds; false for any other value.
bool PointValue(Value value, double* x, double* y);
bool SizeValue(Value value, double* width, double* height);
bool RangeValue(Value value, long* location, long* length);
// An AXValue holding the CFRange { location, length } (owned); null when
// none can be made.
Value CreateRangeValue(long location, long length);
// A CFNumber's value as a double; false for any other value.
bool NumberValue(Value value, double* out);
// A CFBoolean's value; false for any other value.
bool BooleanValue(Value value, bool* out);
AXResult PerformAction(Value element, const char* action);
// Posts Command and the key `keyCode`, key down then key up, to the process
// `pid` alone.
bool PostCopyKeys(int32_t pid, uint16_t keyCode);
// The key code that types `character` with Command held in the current
// keyboard layout (TISCopyCurrentKeyboardLayoutInputSource, UCKeyTranslate);
// -1 when no key does.
int32_t KeyCodeForCharacter(char16_t character);
// Whether secure event input is on (IsSecureEventInputEnabled): a password
// field somewhere has it, and posted keys are swallowed.
bool SecureInputEnabled();

// The general pasteboard. A snapshot (owned) holds every item with every
// type's data, or is null when some type's data cannot be read (promised,
// lazily provided data that reads as nil); RestorePasteboard clears the pasteboard and writes the
// snapshot's items back, the first with `marker` as one more type (empty
// data) unless it has it already; a snapshot without items only clears.
// NSPasteboard's accessBehavior (macOS 15.4 and later: 0 default, 1 ask,
// 2 always allow, 3 always deny), asked without reading the pasteboard; -1
// on a system without it.
int32_t PasteboardAccessBehavior();
long PasteboardChangeCount();
Value CopyPasteboardSnapshot();
Value CopyPasteboardString();  // its plain text (owned), or null for none
bool RestorePasteboard(Value snapshot, const char* marker);

// ---- Writing into the focused element: a value set, or a paste

// Sets the attribute to the string whose UTF-8 form is `utf8`
// (AXUIElementSetAttributeValue with a CFString); kAXErrorIllegalArgument
// where those bytes are not UTF-8.
AXResult SetAttributeValueString(Value element, const char* attribute, const std::string& utf8);
// Posts Command and the key `keyCode`, key down then key up, to the process
// `pid` alone: the paste's keys, as PostCopyKeys posts the copy's.
bool PostPasteKeys(int32_t pid, uint16_t keyCode);
// Clears the general pasteboard and writes one item: `utf8` as plain text,
// with `marker` as one more type (empty data).
bool WritePasteboardString(const std::string& utf8, const char* marker);

// The Accessibility permission changing for some process (macOS: the
// distributed notification com.apple.accessibility.api), heard by `target`
// from its registration on the calling thread until it is removed. It must
// outlive its registration.
bool AddPermissionObserver(NotificationTarget* target);
void RemovePermissionObserver(NotificationTarget* target);

}  // namespace platform
}  // namespace selection

#endif  // SELECTION_PLATFORM_H_
