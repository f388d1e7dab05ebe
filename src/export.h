// SELECTION_EXPORT: a plain C function that another module looks up by name.
#ifndef SELECTION_EXPORT_H_
#define SELECTION_EXPORT_H_

#ifdef _WIN32
#define SELECTION_EXPORT __declspec(dllexport)
#else
#define SELECTION_EXPORT __attribute__((visibility("default")))
#endif

#endif  // SELECTION_EXPORT_H_
