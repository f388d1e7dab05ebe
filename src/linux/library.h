// A client library loaded at run time (dlopen), never unloaded, with the
// symbols the module uses from it: for libraries a desktop may lack.
#ifndef SELECTION_LINUX_LIBRARY_H_
#define SELECTION_LINUX_LIBRARY_H_

#include <dlfcn.h>

namespace selection {
namespace linux_backend {

template <typename T>
bool Find(void* library, const char* name, T* symbol) {
  *symbol = reinterpret_cast<T>(dlsym(library, name));
  return *symbol != nullptr;
}

// The library `name` with the symbols `findAll` looks up (never unloaded);
// null when it is not there or lacks one of them.
template <typename Library, typename FindAll>
const Library* Load(const char* name, FindAll findAll) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto* found = new Library();
  if (findAll(library, found)) return found;
  delete found;
  return nullptr;
}

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_LIBRARY_H_
