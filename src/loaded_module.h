// A module already loaded in this process, found by its path, and one of its
// exports: dlopen(RTLD_NOLOAD) and dlsym, or GetModuleHandleExW and
// GetProcAddress on Windows. The host keeps the module loaded.
#ifndef SELECTION_LOADED_MODULE_H_
#define SELECTION_LOADED_MODULE_H_

#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace selection {

// False when no module of that path (UTF-8) is loaded; else `*address` is its
// export named `symbol`, null when it has none.
inline bool FindLoadedExport(const std::string& path, const char* symbol, void** address) {
  *address = nullptr;
#ifdef _WIN32
  const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], units);
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, wide.c_str(), &module)) return false;
  *address = reinterpret_cast<void*>(GetProcAddress(module, symbol));
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  *address = dlsym(handle, symbol);
  dlclose(handle);  // the host keeps its own reference
#endif
  return true;
}

}  // namespace selection

#endif  // SELECTION_LOADED_MODULE_H_
