// Holders for the GObject and GLib values the Linux backend owns: each
// releases its value exactly once, on every path.
#ifndef SELECTION_LINUX_HOLDERS_H_
#define SELECTION_LINUX_HOLDERS_H_

#include <gio/gio.h>

#include <memory>

namespace selection {
namespace linux_backend {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Object = std::unique_ptr<T, GObjectUnref>;

// A new reference to `object` (which may be null).
template <typename T>
Object<T> Ref(T* object) {
  return Object<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using Chars = std::unique_ptr<gchar, GFree>;

struct VariantUnref {
  void operator()(GVariant* variant) const {
    if (variant != nullptr) g_variant_unref(variant);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct MainContextUnref {
  void operator()(GMainContext* context) const {
    if (context != nullptr) g_main_context_unref(context);
  }
};
using MainContext = std::unique_ptr<GMainContext, MainContextUnref>;

// A GError out-parameter, freed when the holder goes.
class Error {
 public:
  Error() = default;
  ~Error() { clear(); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  // Frees what is held and hands out the empty slot.
  GError** out() {
    clear();
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  void clear() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_HOLDERS_H_
