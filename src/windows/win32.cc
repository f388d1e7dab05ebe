// The Windows platform layer over Win32: window messages to other processes
// are bounded (SendMessageTimeoutW), and every handle sits in a holder.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "windows/layer.h"
#include "windows/uia.h"

namespace selection {
namespace windows {

namespace {

// Sole owner of a kernel handle, closed once.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// Sole owner of a WinEvent hook, unhooked once.
class Hook {
 public:
  explicit Hook(HWINEVENTHOOK hook) : hook_(hook) {}
  ~Hook() {
    if (hook_ != nullptr) UnhookWinEvent(hook_);
  }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

 private:
  HWINEVENTHOOK hook_;
};

HWND ToHandle(Window window) { return reinterpret_cast<HWND>(window); }

// One message to a window of any process, given up on when the window's
// thread does not answer within kMessageTimeoutMs.
bool Send(Window window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR* result) {
  return SendMessageTimeoutW(ToHandle(window), message, wparam, lparam, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             kMessageTimeoutMs, result) != 0;
}

}  // namespace

uint64_t TickCountMs() { return GetTickCount64(); }

void Sleep(uint64_t ms) { ::Sleep(static_cast<DWORD>(ms)); }

Window ForegroundWindow() { return reinterpret_cast<Window>(GetForegroundWindow()); }

uint32_t WindowProcessId(Window window, uint32_t* thread) {
  DWORD pid = 0;
  *thread = GetWindowThreadProcessId(ToHandle(window), &pid);
  return *thread == 0 ? 0 : pid;
}

Window FocusedWindow(uint32_t thread) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (thread == 0 || !GetGUIThreadInfo(thread, &info)) return 0;
  return reinterpret_cast<Window>(info.hwndFocus);
}

std::u16string ClassName(Window window) {
  wchar_t name[256];
  const int length = GetClassNameW(ToHandle(window), name, 256);
  if (length <= 0) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(length));
}

uint32_t WindowStyle(Window window) {
  return static_cast<uint32_t>(GetWindowLongPtrW(ToHandle(window), GWL_STYLE));
}

std::optional<uint32_t> PasswordChar(Window window) {
  DWORD_PTR shown = 0;
  if (!Send(window, EM_GETPASSWORDCHAR, 0, 0, &shown)) return std::nullopt;
  return static_cast<uint32_t>(shown);
}

bool SelectionRange(Window window, uint32_t* start, uint32_t* end) {
  // The system copies the two positions back from the control's process; the
  // answer itself holds them too, in 16 bits each.
  DWORD from = MAXDWORD;
  DWORD to = MAXDWORD;
  DWORD_PTR answer = 0;
  if (!Send(window, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to), &answer)) {
    return false;
  }
  if (from == MAXDWORD || to == MAXDWORD) {
    from = LOWORD(answer);
    to = HIWORD(answer);
  }
  *start = from;
  *end = to;
  return true;
}

std::optional<std::u16string> WindowText(Window window) {
  DWORD_PTR length = 0;
  if (!Send(window, WM_GETTEXTLENGTH, 0, 0, &length)) return std::nullopt;
  // The text may have grown since: one unit more than asked for shows it did
  // not, and the copy is cut at what came back.
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 2, L'\0');
  DWORD_PTR copied = 0;
  if (!Send(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), &copied)) {
    return std::nullopt;
  }
  copied = std::min<DWORD_PTR>(copied, buffer.size() - 1);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<size_t>(copied));
}

bool ReplaceSelection(Window window, const std::u16string& text) {
  const std::wstring units(text.begin(), text.end());
  DWORD_PTR answer = 0;
  return Send(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(units.c_str()), &answer);
}

std::optional<Point> CharPosition(Window window, uint32_t index) {
  if (index >= 0x40000) return std::nullopt;  // RichEdit would take it for a pointer
  DWORD_PTR answer = 0;
  if (!Send(window, EM_POSFROMCHAR, index, 0, &answer) || static_cast<LRESULT>(answer) == -1) {
    return std::nullopt;
  }
  return Point{static_cast<int16_t>(LOWORD(answer)), static_cast<int16_t>(HIWORD(answer))};
}

std::optional<uint32_t> LineOfPosition(Window window, uint32_t index) {
  DWORD_PTR line = 0;
  if (!Send(window, EM_LINEFROMCHAR, index, 0, &line)) return std::nullopt;
  return static_cast<uint32_t>(line);
}

std::optional<uint32_t> LineStart(Window window, uint32_t line) {
  DWORD_PTR start = 0;
  if (!Send(window, EM_LINEINDEX, line, 0, &start) || static_cast<LRESULT>(start) < 0) return std::nullopt;
  return static_cast<uint32_t>(start);
}

std::optional<Rect> TextArea(Window window) {
  // The system copies the rectangle back from the control's process.
  RECT area = {};
  DWORD_PTR answer = 0;
  if (!Send(window, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area), &answer)) return std::nullopt;
  return Rect{area.left, area.top, area.right, area.bottom};
}

std::optional<Point> ToScreen(Window window, Point point) {
  POINT at = {point.x, point.y};
  if (!ClientToScreen(ToHandle(window), &at)) return std::nullopt;
  return Point{at.x, at.y};
}

std::optional<std::u16string> WindowTitle(Window window) {
  if (!IsWindow(ToHandle(window))) return std::nullopt;
  const int length = GetWindowTextLengthW(ToHandle(window));
  if (length <= 0) return std::u16string();
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(ToHandle(window), buffer.data(), static_cast<int>(buffer.size()));
  if (copied <= 0) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<size_t>(copied));
}

std::optional<Point> CursorPosition() {
  POINT point;
  if (!GetCursorPos(&point)) return std::nullopt;
  return Point{point.x, point.y};
}

std::optional<Rect> WindowFrame(Window window) {
  RECT rect;
  if (!GetWindowRect(ToHandle(window), &rect)) return std::nullopt;
  return Rect{rect.left, rect.top, rect.right, rect.bottom};
}

Window ChildWindow(Window parent, const char16_t* className) {
  return reinterpret_cast<Window>(
      FindWindowExW(ToHandle(parent), nullptr, reinterpret_cast<const wchar_t*>(className), nullptr));
}

// ---- The clipboard

namespace {

// The clipboard, open for the life of the holder, by a window of the calling
// thread's own (a message-only window, which owns what is put on it).
class OpenClipboardHeld {
 public:
  OpenClipboardHeld()
      : owner_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {
    // Another process may hold it for a moment: a few tries.
    for (int attempt = 0; attempt < 10 && owner_ != nullptr && !open_; ++attempt) {
      open_ = OpenClipboard(owner_) != 0;
      if (!open_) Sleep(5);
    }
  }
  ~OpenClipboardHeld() {
    if (open_) CloseClipboard();
    if (owner_ != nullptr) DestroyWindow(owner_);
  }
  OpenClipboardHeld(const OpenClipboardHeld&) = delete;
  OpenClipboardHeld& operator=(const OpenClipboardHeld&) = delete;
  bool open() const { return open_; }

 private:
  HWND owner_;
  bool open_ = false;
};

// The bytes of a memory handle's data; nullopt when it is none.
std::optional<std::string> BytesOf(HANDLE data) {
  if (data == nullptr) return std::nullopt;
  const SIZE_T size = GlobalSize(data);
  const void* bytes = GlobalLock(data);
  if (bytes == nullptr) return size == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
  std::string copy(static_cast<const char*>(bytes), size);
  GlobalUnlock(data);
  return copy;
}

bool IsGdiFormat(UINT format) {
  return format == CF_BITMAP || format == CF_PALETTE || format == CF_METAFILEPICT || format == CF_ENHMETAFILE ||
         format == CF_DSPBITMAP || format == CF_DSPMETAFILEPICT || format == CF_DSPENHMETAFILE ||
         format == CF_OWNERDISPLAY;
}

bool Put(UINT format, const std::string& bytes) {
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, std::max<SIZE_T>(bytes.size(), 1));
  if (data == nullptr) return false;
  void* at = GlobalLock(data);
  if (at == nullptr) {
    GlobalFree(data);
    return false;
  }
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), static_cast<char*>(at));
  GlobalUnlock(data);
  if (SetClipboardData(format, data) == nullptr) {
    GlobalFree(data);  // still ours when the clipboard did not take it
    return false;
  }
  return true;
}

}  // namespace

uint32_t ClipboardSequence() { return GetClipboardSequenceNumber(); }

uint32_t ClipboardFormatNamed(const char16_t* name) {
  return RegisterClipboardFormatW(reinterpret_cast<const wchar_t*>(name));
}

std::optional<std::vector<ClipboardFormat>> SnapshotClipboard() {
  const OpenClipboardHeld clipboard;
  if (!clipboard.open()) return std::nullopt;
  std::vector<UINT> formats;
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
    formats.push_back(format);
  }
  if (static_cast<int>(formats.size()) != CountClipboardFormats()) return std::nullopt;  // not all listed
  const bool dib = std::find(formats.begin(), formats.end(), static_cast<UINT>(CF_DIB)) != formats.end() ||
                   std::find(formats.begin(), formats.end(), static_cast<UINT>(CF_DIBV5)) != formats.end();
  std::vector<ClipboardFormat> snapshot;
  for (const UINT format : formats) {
    // What the system makes again from the DIB when it is put back.
    if (dib && (format == CF_BITMAP || format == CF_PALETTE)) continue;
    if (IsGdiFormat(format)) return std::nullopt;
    std::optional<std::string> bytes = BytesOf(GetClipboardData(format));
    if (!bytes) return std::nullopt;
    snapshot.push_back(ClipboardFormat{format, std::move(*bytes)});
  }
  return snapshot;
}

std::optional<std::u16string> ClipboardText() {
  const OpenClipboardHeld clipboard;
  if (!clipboard.open()) return std::nullopt;
  const std::optional<std::string> bytes = BytesOf(GetClipboardData(CF_UNICODETEXT));
  if (!bytes) return std::nullopt;
  std::u16string text(bytes->size() / 2, u'\0');
  if (!text.empty()) std::copy(bytes->begin(), bytes->begin() + text.size() * 2, reinterpret_cast<char*>(&text[0]));
  const size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

bool RestoreClipboard(const std::vector<ClipboardFormat>& formats) {
  const OpenClipboardHeld clipboard;
  if (!clipboard.open() || !EmptyClipboard()) return false;
  bool all = true;
  for (const ClipboardFormat& format : formats) all = Put(format.format, format.bytes) && all;
  if (formats.empty()) return all;
  const std::string zero(sizeof(DWORD), '\0');
  for (const char16_t* name : {u"CanIncludeInClipboardHistory", u"CanUploadToCloudClipboard"}) {
    const UINT format = ClipboardFormatNamed(name);
    if (format != 0) Put(format, zero);
  }
  const UINT excluded = ClipboardFormatNamed(u"ExcludeClipboardContentFromMonitorProcessing");
  if (excluded != 0) Put(excluded, std::string());
  return all;
}

namespace {

// Control and `key`, down then up, to the focused window of the foreground
// thread.
bool SendControlKey(WORD key) {
  INPUT keys[4] = {};
  const WORD codes[4] = {VK_CONTROL, key, key, VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = codes[i];
    keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  return SendInput(4, keys, sizeof(INPUT)) == 4;
}

}  // namespace

bool SendCopyKeys() { return SendControlKey('C'); }

bool SendPasteKeys() { return SendControlKey('V'); }

std::optional<std::u16string> ProcessImagePathOf(Process process) {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(static_cast<HANDLE>(process), 0, path.data(), &size)) {
      return std::u16string(reinterpret_cast<const char16_t*>(path.data()), size);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

std::optional<std::u16string> ProcessImagePath(uint32_t pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  return ProcessImagePathOf(process.get());
}

Process OpenProcessHandle(uint32_t pid) {
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

void CloseProcess(Process process) { CloseHandle(static_cast<HANDLE>(process)); }

bool ProcessEnded(Process process) { return WaitForSingleObject(static_cast<HANDLE>(process), 0) == WAIT_OBJECT_0; }

bool ProcessRuns(uint32_t pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process) {
    DWORD code = 0;
    return !GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
}

// ---- UI Automation

namespace {

// The thread's membership of the multithreaded apartment, left as it ends.
struct Apartment {
  HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~Apartment() {
    if (SUCCEEDED(joined)) CoUninitialize();
  }
};

// Sole owner of a VARIANT, cleared once.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

// Sole owner of a BSTR, freed once.
class String {
 public:
  String() = default;
  ~String() { SysFreeString(value_); }
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  BSTR* receive() { return &value_; }
  std::u16string text() const {
    return std::u16string(reinterpret_cast<const char16_t*>(value_), value_ ? SysStringLen(value_) : 0);
  }

 private:
  BSTR value_ = nullptr;
};

template <typename Interface>
Interface* As(Object object) {
  return static_cast<Interface*>(static_cast<IUnknown*>(object));
}

}  // namespace

void ReleaseObject(Object object) { static_cast<IUnknown*>(object)->Release(); }

bool EnterApartment() {
  thread_local Apartment apartment;
  return SUCCEEDED(apartment.joined);
}

Object CreateAutomation() {
  void* automation = nullptr;
  if (SUCCEEDED(CoCreateInstance(uia::kCUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, uia::kIUIAutomation2,
                                 &automation))) {
    auto* timed = static_cast<uia::IUIAutomation2*>(automation);
    timed->put_ConnectionTimeout(kAutomationConnectionTimeoutMs);
    timed->put_TransactionTimeout(kAutomationTransactionTimeoutMs);
    return static_cast<IUnknown*>(timed);
  }
  if (SUCCEEDED(CoCreateInstance(uia::kCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIUIAutomation,
                                 &automation))) {
    return static_cast<IUnknown*>(static_cast<uia::IUIAutomation*>(automation));
  }
  return nullptr;
}

Object FocusedElement(Object automation) {
  uia::IUIAutomationElement* element = nullptr;
  if (SUCCEEDED(As<uia::IUIAutomation>(automation)->GetFocusedElement(&element))) {
    return static_cast<IUnknown*>(element);
  }
  if (element != nullptr) element->Release();
  return nullptr;
}

// GetCurrentPropertyValueEx without ignoring default values is what
// GetCurrentPropertyValue does (Microsoft's documentation); some clients
// (Wine 10's) implement only the former.
HRESULT CurrentProperty(Object element, int property, VARIANT* out) {
  return As<uia::IUIAutomationElement>(element)->GetCurrentPropertyValueEx(property, FALSE, out);
}

std::optional<int32_t> IntProperty(Object element, int property) {
  Variant value;
  if (FAILED(CurrentProperty(element, property, value.get())) ||
      value.get()->vt != VT_I4) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value.get()->lVal);
}

std::optional<bool> BoolProperty(Object element, int property) {
  Variant value;
  if (FAILED(CurrentProperty(element, property, value.get())) ||
      value.get()->vt != VT_BOOL) {
    return std::nullopt;
  }
  return value.get()->boolVal != VARIANT_FALSE;
}

Object TextPattern(Object element) {
  void* pattern = nullptr;
  if (FAILED(As<uia::IUIAutomationElement>(element)->GetCurrentPatternAs(
          uia::kTextPattern, uia::kIUIAutomationTextPattern, &pattern))) {
    return nullptr;
  }
  return static_cast<IUnknown*>(static_cast<uia::IUIAutomationTextPattern*>(pattern));
}

Object TextSelection(Object textPattern) {
  uia::IUIAutomationTextRangeArray* ranges = nullptr;
  if (FAILED(As<uia::IUIAutomationTextPattern>(textPattern)->GetSelection(&ranges))) return nullptr;
  return static_cast<IUnknown*>(ranges);
}

Object DocumentRange(Object textPattern) {
  uia::IUIAutomationTextRange* range = nullptr;
  if (FAILED(As<uia::IUIAutomationTextPattern>(textPattern)->get_DocumentRange(&range))) return nullptr;
  return static_cast<IUnknown*>(range);
}

int RangeCount(Object ranges) {
  int length = 0;
  if (FAILED(As<uia::IUIAutomationTextRangeArray>(ranges)->get_Length(&length))) return 0;
  return length;
}

Object RangeAt(Object ranges, int index) {
  uia::IUIAutomationTextRange* range = nullptr;
  if (FAILED(As<uia::IUIAutomationTextRangeArray>(ranges)->GetElement(index, &range))) return nullptr;
  return static_cast<IUnknown*>(range);
}

std::optional<std::u16string> RangeText(Object range, int maxLength) {
  String text;
  if (FAILED(As<uia::IUIAutomationTextRange>(range)->GetText(maxLength, text.receive()))) return std::nullopt;
  return text.text();
}

Object TextPattern2(Object element) {
  void* pattern = nullptr;
  if (FAILED(As<uia::IUIAutomationElement>(element)->GetCurrentPatternAs(
          uia::kTextPattern2, uia::kIUIAutomationTextPattern2, &pattern))) {
    return nullptr;
  }
  return static_cast<IUnknown*>(static_cast<uia::IUIAutomationTextPattern2*>(pattern));
}

Object CaretRange(Object textPattern2) {
  BOOL active = FALSE;
  uia::IUIAutomationTextRange* range = nullptr;
  const HRESULT answer = As<uia::IUIAutomationTextPattern2>(textPattern2)->GetCaretRange(&active, &range);
  if (SUCCEEDED(answer) && active && range != nullptr) return static_cast<IUnknown*>(range);
  if (range != nullptr) range->Release();
  return nullptr;
}

Object CloneRange(Object range) {
  uia::IUIAutomationTextRange* clone = nullptr;
  if (SUCCEEDED(As<uia::IUIAutomationTextRange>(range)->Clone(&clone)) && clone != nullptr) {
    return static_cast<IUnknown*>(clone);
  }
  if (clone != nullptr) clone->Release();
  return nullptr;
}

bool MoveEndpointToEndpoint(Object range, int endpoint, Object other, int otherEndpoint) {
  return SUCCEEDED(As<uia::IUIAutomationTextRange>(range)->MoveEndpointByRange(
      endpoint, As<uia::IUIAutomationTextRange>(other), otherEndpoint));
}

std::optional<int> MoveEndpointByUnit(Object range, int endpoint, int unit, int count) {
  int moved = 0;
  if (FAILED(As<uia::IUIAutomationTextRange>(range)->MoveEndpointByUnit(endpoint, unit, count, &moved))) {
    return std::nullopt;
  }
  return moved;
}

bool ExpandToEnclosingUnit(Object range, int unit) {
  return SUCCEEDED(As<uia::IUIAutomationTextRange>(range)->ExpandToEnclosingUnit(unit));
}

namespace {

// Sole owner of a SAFEARRAY, destroyed once.
class Array {
 public:
  Array() = default;
  ~Array() {
    if (value_ != nullptr) SafeArrayDestroy(value_);
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  SAFEARRAY** receive() { return &value_; }
  SAFEARRAY* get() const { return value_; }

 private:
  SAFEARRAY* value_ = nullptr;
};

}  // namespace

std::optional<std::vector<double>> RangeRectangles(Object range) {
  Array rectangles;
  if (FAILED(As<uia::IUIAutomationTextRange>(range)->GetBoundingRectangles(rectangles.receive()))) {
    return std::nullopt;
  }
  std::vector<double> values;
  SAFEARRAY* array = rectangles.get();
  VARTYPE type = VT_EMPTY;
  if (array == nullptr) return values;
  LONG low = 0;
  LONG high = -1;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_R8 ||
      FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high))) {
    return std::nullopt;
  }
  for (LONG i = low; i <= high; ++i) {
    double value = 0;
    if (FAILED(SafeArrayGetElement(array, &i, &value))) return std::nullopt;
    values.push_back(value);
  }
  return values;
}

namespace {

// The handler of UI Automation's events: one object answering both handler
// interfaces, reference-counted as COM objects are.
class AutomationHandler final : public uia::IUIAutomationFocusChangedEventHandler,
                                public uia::IUIAutomationEventHandler {
 public:
  explicit AutomationHandler(EventCallback heard) : heard_(heard) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, uia::kIUIAutomationFocusChangedEventHandler)) {
      *out = static_cast<uia::IUIAutomationFocusChangedEventHandler*>(this);
    } else if (IsEqualIID(riid, uia::kIUIAutomationEventHandler)) {
      *out = static_cast<uia::IUIAutomationEventHandler*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE HandleFocusChangedEvent(uia::IUIAutomationElement* sender) override {
    Heard(sender);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HandleAutomationEvent(uia::IUIAutomationElement* sender, int) override {
    Heard(sender);
    return S_OK;
  }

 private:
  void Heard(uia::IUIAutomationElement* sender) {
    const std::optional<int32_t> pid = sender ? IntProperty(static_cast<IUnknown*>(sender), kProcessIdProperty)
                                              : std::nullopt;
    heard_(pid && *pid > 0 ? static_cast<uint32_t>(*pid) : 0, false);
  }

  std::atomic<ULONG> references_{1};
  const EventCallback heard_;
};

// Sole owner of one COM object of the layer's, released once.
class Owned {
 public:
  explicit Owned(Object object) : object_(object) {}
  ~Owned() {
    if (object_ != nullptr) ReleaseObject(object_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Object get() const { return object_; }

 private:
  Object object_;
};

}  // namespace

Object CreateAutomationHandler(EventCallback heard) {
  return static_cast<IUnknown*>(static_cast<uia::IUIAutomationFocusChangedEventHandler*>(new AutomationHandler(heard)));
}

bool AddAutomationHandlers(Object automation, Object handler) {
  auto* client = As<uia::IUIAutomation>(automation);
  auto* focus = As<uia::IUIAutomationFocusChangedEventHandler>(handler);
  uia::IUIAutomationEventHandler* events = nullptr;
  if (FAILED(focus->QueryInterface(uia::kIUIAutomationEventHandler, reinterpret_cast<void**>(&events)))) return false;
  const Owned eventsHeld(static_cast<IUnknown*>(events));
  uia::IUIAutomationElement* root = nullptr;
  if (FAILED(client->GetRootElement(&root)) || root == nullptr) return false;
  const Owned rootHeld(static_cast<IUnknown*>(root));
  if (SUCCEEDED(client->AddFocusChangedEventHandler(nullptr, focus)) &&
      SUCCEEDED(client->AddAutomationEventHandler(uia::kTextSelectionChangedEvent, root, uia::kTreeScopeSubtree,
                                                  nullptr, events))) {
    return true;
  }
  client->RemoveAllEventHandlers();
  return false;
}

void RemoveAutomationHandlers(Object automation) { As<uia::IUIAutomation>(automation)->RemoveAllEventHandlers(); }

// ---- Events

namespace {

std::atomic<EventCallback> heardBy{nullptr};

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG, DWORD, DWORD) {
  // The caret's moves tell of an EDIT's selection; no other object's location.
  if (event == EVENT_OBJECT_LOCATIONCHANGE && object != OBJID_CARET) return;
  const EventCallback heard = heardBy.load();
  if (heard == nullptr) return;
  DWORD pid = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &pid);
  heard(pid, event == EVENT_SYSTEM_FOREGROUND);
}

// The event thread, started and stopped by the backend one at a time.
struct EventThread {
  std::thread thread;
  DWORD id = 0;
};

EventThread& Running() {
  static EventThread& running = *new EventThread;
  return running;
}

// The process the selection hooks are made for, and the thread message that
// tells the event thread it changed.
std::atomic<DWORD> followed{0};
constexpr UINT kFollowChanged = WM_APP + 1;

// The hooks of one process's selection changes; none for process 0.
class SelectionHooks {
 public:
  explicit SelectionHooks(DWORD pid)
      : caret_(Make(EVENT_OBJECT_LOCATIONCHANGE, pid)),
        value_(Make(EVENT_OBJECT_VALUECHANGE, pid)),
        text_(Make(EVENT_OBJECT_TEXTSELECTIONCHANGED, pid)) {}

 private:
  static HWINEVENTHOOK Make(DWORD event, DWORD pid) {
    if (pid == 0) return nullptr;
    return SetWinEventHook(event, event, nullptr, OnEvent, pid, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  }
  Hook caret_;
  Hook value_;
  Hook text_;
};

void RunEvents(std::mutex* mu, std::condition_variable* started, DWORD* id) {
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
  const DWORD flags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
  Hook foreground(SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, OnEvent, 0, 0, flags));
  Hook focus(SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, OnEvent, 0, 0, flags));
  DWORD hooked = followed.load();
  auto selectionHooks = std::make_unique<SelectionHooks>(hooked);
  // UI Automation's events, where it answers, from this thread's apartment.
  const Owned automation(EnterApartment() ? CreateAutomation() : nullptr);
  const Owned handler(automation.get() ? CreateAutomationHandler(heardBy.load()) : nullptr);
  const bool handled = handler.get() && AddAutomationHandlers(automation.get(), handler.get());
  {
    std::lock_guard<std::mutex> lock(*mu);
    *id = GetCurrentThreadId();
  }
  started->notify_one();
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kFollowChanged) {
      const DWORD pid = followed.load();
      if (pid != hooked) {
        selectionHooks.reset();  // unhooked before the new ones are made
        selectionHooks = std::make_unique<SelectionHooks>(pid);
        hooked = pid;
      }
      continue;
    }
    DispatchMessageW(&message);
  }
  selectionHooks.reset();
  if (handled) RemoveAutomationHandlers(automation.get());
}

}  // namespace

void StartEvents(EventCallback heard) {
  EventThread& running = Running();
  if (running.thread.joinable()) return;
  heardBy.store(heard);
  std::mutex mu;
  std::condition_variable started;
  DWORD id = 0;
  running.thread = std::thread(RunEvents, &mu, &started, &id);
  std::unique_lock<std::mutex> lock(mu);
  started.wait(lock, [&id] { return id != 0; });
  running.id = id;
}

void FollowProcess(uint32_t pid) {
  if (followed.exchange(pid) == pid) return;
  const DWORD thread = Running().id;
  if (thread != 0) PostThreadMessageW(thread, kFollowChanged, 0, 0);
}

void StopEvents() {
  EventThread& running = Running();
  if (!running.thread.joinable()) return;
  PostThreadMessageW(running.id, WM_QUIT, 0, 0);
  running.thread.join();
  running.id = 0;
  heardBy.store(nullptr);
  followed.store(0);
}

}  // namespace windows
}  // namespace selection
