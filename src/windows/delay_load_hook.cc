// Linked into the cross-built addons only (node-gyp adds its own to a build
// with MSVC): their Node-API imports name node.exe, and are resolved, when
// first called, from the process that loaded them, whatever its executable is
// called (an Electron application's, for one).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <delayimp.h>
#include <string.h>

namespace {

FARPROC WINAPI ResolveHost(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || _stricmp(info->szDll, "node.exe") != 0) return nullptr;
  return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
}

}  // namespace

// delayimp.h declares it with C linkage.
PfnDliHook __pfnDliNotifyHook2 = ResolveHost;
