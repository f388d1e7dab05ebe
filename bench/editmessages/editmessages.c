/* The baseline of bench/windows.js: the Windows calls of one warm read of an
 * EDIT's selection (the module's getSelection() once its front process's
 * name and the control's password character are known), made by a minimal C
 * program. For each line "go N" on stdin it makes N reads of the focused
 * control of the foreground window and answers the microseconds they took,
 * or "error ..." where one did not come through:
 *   GetForegroundWindow, GetWindowThreadProcessId  the front window, its process and thread
 *   GetGUIThreadInfo                               the thread's focused control
 *   GetClassNameW, GetWindowLongPtrW(GWL_STYLE)    an EDIT? masked? read-only?
 *   EM_GETSEL, WM_GETTEXTLENGTH, WM_GETTEXT        the selection and the text
 * each message sent as the module sends it (SendMessageTimeoutW, 500 ms,
 * SMTO_ABORTIFHUNG | SMTO_BLOCK), the selected text made UTF-8.
 *
 *   editmessages.exe
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const UINT kFlags = SMTO_ABORTIFHUNG | SMTO_BLOCK;
static const UINT kTimeoutMs = 500;

static double NowUs(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart * 1e6 / (double)frequency.QuadPart;
}

/* One read; the selected text's UTF-8 bytes in `out`. 0 when it came through. */
static int Read(char* out, int size) {
  HWND front = GetForegroundWindow();
  DWORD pid = 0;
  DWORD thread = front ? GetWindowThreadProcessId(front, &pid) : 0;
  GUITHREADINFO info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (thread == 0 || !GetGUIThreadInfo(thread, &info) || info.hwndFocus == NULL) return 1;
  HWND focus = info.hwndFocus;
  wchar_t name[256];
  if (GetClassNameW(focus, name, 256) <= 0 || _wcsicmp(name, L"Edit") != 0) return 2;
  LONG_PTR style = GetWindowLongPtrW(focus, GWL_STYLE);
  if (style & ES_PASSWORD) return 3;
  DWORD from = 0, to = 0;
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(focus, EM_GETSEL, (WPARAM)&from, (LPARAM)&to, kFlags, kTimeoutMs, &answer)) return 4;
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(focus, WM_GETTEXTLENGTH, 0, 0, kFlags, kTimeoutMs, &length)) return 5;
  wchar_t* text = (wchar_t*)calloc(length + 2, sizeof(wchar_t));
  DWORD_PTR copied = 0;
  if (text == NULL || !SendMessageTimeoutW(focus, WM_GETTEXT, length + 2, (LPARAM)text, kFlags, kTimeoutMs, &copied)) {
    free(text);
    return 6;
  }
  if (from > to) { DWORD t = from; from = to; to = t; }
  if (to > copied) to = (DWORD)copied;
  if (from > to) from = to;
  WideCharToMultiByte(CP_UTF8, 0, text + from, (int)(to - from), out, size - 1, NULL, NULL);
  free(text);
  return 0;
}

int main(void) {
  char line[64];
  char text[4096];
  setvbuf(stdout, NULL, _IONBF, 0);
  printf("ready\n");
  while (fgets(line, sizeof line, stdin) != NULL) {
    int count = 0;
    if (sscanf(line, "go %d", &count) != 1 || count <= 0) {
      printf("error: expected go N\n");
      continue;
    }
    int failed = 0;
    const double start = NowUs();
    for (int i = 0; i < count && failed == 0; ++i) failed = Read(text, sizeof text);
    const double took = NowUs() - start;
    if (failed != 0) printf("error: read failed at step %d\n", failed);
    else printf("%.1f\n", took);
  }
  return 0;
}
