// The Windows suite's test window: an EDIT, a read-only EDIT, a password EDIT,
// a RichEdit, a RichEdit masked by a password character, a button, the
// copier (below) and an EDIT of the application's own class (a superclass of
// EDIT, as frameworks make, which the module does not know by its name) in
// one top-level window, driven by one command a line on stdin, each answered
// by one line on stdout:
//   focus NAME             focus that control (and bring the window to front)
//   select NAME FROM TO    EM_SETSEL on it
//   notepad FROM TO        EM_SETSEL on the EDIT of Wine's notepad, found by class
//   front                  bring this window to front
//   rect NAME              that control's window rectangle on screen: "L T R B"
//   setclip                puts three formats on the clipboard: text, HTML Format
//                          and a registered binary format with NULs in it
//   clip                   every format on the clipboard: "NAME=HEX ..." in order
// The "copier" control shows no text to anyone, but Ctrl+C in it copies
// "copied by the copier", as an application whose accessibility says nothing;
// Ctrl+V in it takes the clipboard's text, which this command gives:
//   pasted                 what Ctrl+V last took in the copier: text HEX
//   text NAME              that control's text, each UTF-16 unit as 4 hex digits
//   undo NAME              EM_UNDO on it
//   mask NAME CODE         EM_SETPASSWORDCHAR with that character code on it (0: none)
//   handles PID            that process's handle count
//   hang MS                the window's thread answers nothing for MS milliseconds
//   quit
// It answers "ready PID" once its window is shown and in front (with
// --background, shown behind the front window).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <richedit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr UINT kCommand = WM_APP + 1;

struct Control {
  const char* name;
  const wchar_t* className;
  DWORD style;
  const wchar_t* text;
  HWND window;
};

Control controls[] = {
    {"edit", L"EDIT", ES_AUTOHSCROLL, L"Hello, world", nullptr},
    {"readonly", L"EDIT", ES_AUTOHSCROLL | ES_READONLY, L"Read only text", nullptr},
    {"password", L"EDIT", ES_AUTOHSCROLL | ES_PASSWORD, L"secret", nullptr},
    {"richedit", L"RichEdit20W", ES_MULTILINE, L"first line\r\nsecond line\r\nthird line", nullptr},
    // Masked after creation with EM_SETPASSWORDCHAR, without ES_PASSWORD.
    {"masked", L"RichEdit20W", ES_AUTOHSCROLL, L"hunter2", nullptr},
    {"button", L"BUTTON", BS_PUSHBUTTON, L"Push", nullptr},
    {"copier", L"FrontmostSelectionCopier", WS_TABSTOP, L"", nullptr},
    {"ownedit", L"FrontmostSelectionEdit", ES_AUTOHSCROLL, L"Hello, world", nullptr},
};

HWND mainWindow = nullptr;

void Answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

HWND Find(const char* name) {
  for (Control& control : controls) {
    if (std::strcmp(control.name, name) == 0) return control.window;
  }
  return nullptr;
}

void Front() {
  ShowWindow(mainWindow, SW_SHOW);
  SetForegroundWindow(mainWindow);
  SetActiveWindow(mainWindow);
}

// SystemHandleInformation's table: every open handle of the system and the
// process that holds it (GetProcessHandleCount answers 0 under Wine).
struct HandleEntry {
  ULONG ownerPid;
  BYTE objectType;
  BYTE flags;
  USHORT value;
  PVOID object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;

long HandleCount(DWORD pid) {
  auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  std::string buffer(1 << 20, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    const LONG status = query(kSystemHandleInformation, &buffer[0], static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) {
      const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
      long count = 0;
      for (ULONG i = 0; i < table->count; ++i) count += table->entries[i].ownerPid == pid ? 1 : 0;
      return count;
    }
    buffer.resize(buffer.size() * 2);
  }
  return -1;
}

bool PutData(UINT format, const void* bytes, size_t size) {
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, size);
  if (data == nullptr) return false;
  std::memcpy(GlobalLock(data), bytes, size);
  GlobalUnlock(data);
  if (SetClipboardData(format, data) != nullptr) return true;
  GlobalFree(data);
  return false;
}

bool SetClipboard() {
  if (!OpenClipboard(mainWindow)) return false;
  EmptyClipboard();
  const wchar_t text[] = L"what the user copied";
  const char html[] = "Version:0.9\r\nStartHTML:0\r\n<b>it</b>";
  const char binary[] = {'\x89', 'P', 'N', 'G', '\0', '\r', '\n', '\xff', '\0', '\x01'};
  const bool put = PutData(CF_UNICODETEXT, text, sizeof(text)) &&
                   PutData(RegisterClipboardFormatW(L"HTML Format"), html, sizeof(html)) &&
                   PutData(RegisterClipboardFormatW(L"FrontmostSelection Binary"), binary, sizeof(binary));
  CloseClipboard();
  return put;
}

// Each format by name (or number) with its bytes in hex, in order.
std::string DumpClipboard() {
  if (!OpenClipboard(mainWindow)) return "error: clipboard not opened";
  std::string out;
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
    char name[128] = {0};
    if (GetClipboardFormatNameA(format, name, sizeof(name)) <= 0) std::snprintf(name, sizeof(name), "%u", format);
    std::string hex;
    HANDLE data = GetClipboardData(format);
    const unsigned char* bytes = data ? static_cast<const unsigned char*>(GlobalLock(data)) : nullptr;
    if (bytes != nullptr) {
      const SIZE_T size = GlobalSize(data);
      for (SIZE_T i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        hex += pair;
      }
      GlobalUnlock(data);
    }
    for (char& c : name) if (c == ' ') c = '_';
    out += std::string(out.empty() ? "" : " ") + name + "=" + (bytes ? hex : "-");
  }
  CloseClipboard();
  return out.empty() ? "empty" : out;
}

std::wstring pasted;

// The copier: Ctrl+C copies its text, which it gives to nobody; Ctrl+V takes
// the clipboard's.
LRESULT CALLBACK CopierProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN && wparam == 'V' && GetKeyState(VK_CONTROL) < 0) {
    if (OpenClipboard(window)) {
      HANDLE data = GetClipboardData(CF_UNICODETEXT);
      const wchar_t* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
      if (text != nullptr) {
        pasted = text;
        GlobalUnlock(data);
      }
      CloseClipboard();
    }
    return 0;
  }
  if (message == WM_KEYDOWN && wparam == 'C' && GetKeyState(VK_CONTROL) < 0) {
    if (OpenClipboard(window)) {
      EmptyClipboard();
      const wchar_t copied[] = L"copied by the copier";
      PutData(CF_UNICODETEXT, copied, sizeof(copied));
      CloseClipboard();
    }
    return 0;
  }
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs on the window's thread: the command line in `line`.
void Run(const std::string& line) {
  char verb[32] = {0};
  char name[32] = {0};
  long a = 0;
  long b = 0;
  std::sscanf(line.c_str(), "%31s %31s %ld %ld", verb, name, &a, &b);
  if (std::strcmp(verb, "focus") == 0) {
    Front();
    SetFocus(Find(name));
    Answer(GetFocus() == Find(name) ? "ok" : "error: not focused");
  } else if (std::strcmp(verb, "select") == 0) {
    SendMessageW(Find(name), EM_SETSEL, static_cast<WPARAM>(a), static_cast<LPARAM>(b));
    Answer("ok");
  } else if (std::strcmp(verb, "notepad") == 0) {
    std::sscanf(line.c_str(), "%31s %ld %ld", verb, &a, &b);
    HWND notepad = FindWindowW(L"Notepad", nullptr);
    HWND edit = notepad ? FindWindowExW(notepad, nullptr, L"Edit", nullptr) : nullptr;
    if (edit == nullptr) {
      Answer("error: no notepad");
      return;
    }
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(a), static_cast<LPARAM>(b));
    Answer("ok");
  } else if (std::strcmp(verb, "rect") == 0) {
    RECT rect = {};
    if (!GetWindowRect(Find(name), &rect)) {
      Answer("error: no rectangle");
      return;
    }
    Answer(std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
           std::to_string(rect.bottom));
  } else if (std::strcmp(verb, "setclip") == 0) {
    Answer(SetClipboard() ? "ok" : "error: clipboard not set");
  } else if (std::strcmp(verb, "clip") == 0) {
    Answer(DumpClipboard());
  } else if (std::strcmp(verb, "front") == 0) {
    Front();
    Answer(GetForegroundWindow() == mainWindow ? "ok" : "error: not in front");
  } else if (std::strcmp(verb, "text") == 0) {
    wchar_t buffer[4096] = {0};
    const int length = GetWindowTextW(Find(name), buffer, 4096);
    std::string hex;
    char unit[8];
    for (int i = 0; i < length; ++i) {
      std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(buffer[i]));
      hex += unit;
    }
    Answer("text " + hex);
  } else if (std::strcmp(verb, "pasted") == 0) {
    std::string hex;
    char unit[8];
    for (wchar_t c : pasted) {
      std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
      hex += unit;
    }
    Answer("text " + hex);
  } else if (std::strcmp(verb, "mask") == 0) {
    SendMessageW(Find(name), EM_SETPASSWORDCHAR, static_cast<WPARAM>(a), 0);
    InvalidateRect(Find(name), nullptr, TRUE);
    Answer("ok");
  } else if (std::strcmp(verb, "undo") == 0) {
    Answer(SendMessageW(Find(name), EM_UNDO, 0, 0) ? "ok" : "error: nothing undone");
  } else if (std::strcmp(verb, "handles") == 0) {
    const long count = HandleCount(static_cast<DWORD>(std::atol(name)));
    Answer(count >= 0 ? std::to_string(count) : "error: no count");
  } else if (std::strcmp(verb, "hang") == 0) {
    Answer("ok");
    Sleep(static_cast<DWORD>(std::atol(name)));
  } else if (std::strcmp(verb, "quit") == 0) {
    DestroyWindow(mainWindow);
  } else {
    Answer("error: unknown command");
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kCommand: {
      auto* line = reinterpret_cast<std::string*>(lparam);
      Run(*line);
      delete line;
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Reads stdin on a thread of its own and hands each line to the window's thread.
void ReadCommands() {
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), stdin) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    PostMessageW(mainWindow, kCommand, 0, reinterpret_cast<LPARAM>(new std::string(line)));
  }
  PostMessageW(mainWindow, kCommand, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
}

}  // namespace

int main(int argc, char** argv) {
  const bool background = argc > 1 && std::strcmp(argv[1], "--background") == 0;
  LoadLibraryW(L"riched20.dll");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"FrontmostSelectionTestWindow";
  RegisterClassW(&windowClass);
  WNDCLASSW copierClass = {};
  copierClass.lpfnWndProc = CopierProc;
  copierClass.hInstance = instance;
  copierClass.lpszClassName = L"FrontmostSelectionCopier";
  RegisterClassW(&copierClass);
  WNDCLASSW editClass = {};
  GetClassInfoW(nullptr, L"EDIT", &editClass);
  editClass.hInstance = instance;
  editClass.lpszClassName = L"FrontmostSelectionEdit";
  RegisterClassW(&editClass);
  mainWindow = CreateWindowExW(0, windowClass.lpszClassName, L"Test window", WS_OVERLAPPEDWINDOW, 10, 10, 480, 540,
                               nullptr, nullptr, instance, nullptr);
  int y = 10;
  for (Control& control : controls) {
    control.window = CreateWindowExW(0, control.className, control.text, WS_CHILD | WS_VISIBLE | WS_BORDER | control.style,
                                     10, y, 440, 50, mainWindow, nullptr, instance, nullptr);
    y += 60;
  }
  SendMessageW(Find("masked"), EM_SETPASSWORDCHAR, '*', 0);
  SendMessageW(Find("edit"), EM_SETSEL, 7, 12);
  if (background) {
    ShowWindow(mainWindow, SW_SHOWNOACTIVATE);
  } else {
    Front();
    SetFocus(Find("edit"));
  }
  Answer("ready " + std::to_string(GetCurrentProcessId()));
  std::thread(ReadCommands).detach();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
