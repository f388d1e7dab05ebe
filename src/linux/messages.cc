// D-Bus messages made and read with libdbus-1's iterators, to and from
// GVariants, value by value.
#include "linux/messages.h"

#include <cstring>
#include <string>
#include <vector>

namespace selection {
namespace linux_backend {

namespace {

// Values made floating and not handed to a container yet: let go of when
// the read fails half-way.
class Floating {
 public:
  Floating() = default;
  // A floating value has no owner yet: `g_variant_ref_sink` turns its floating reference into a
  // full one without raising the count, so the unref that follows frees it. After Release the list
  // is empty and nothing is dropped.
  ~Floating() {
    for (GVariant* value : values_) g_variant_unref(g_variant_ref_sink(value));
  }
  // A copy would hold the same pointers and let go of each value a second time.
  Floating(const Floating&) = delete;
  Floating& operator=(const Floating&) = delete;

  // The value is kept floating, not sunk: the container built from the list is what takes the
  // reference.
  void Add(GVariant* value) { values_.push_back(value); }
  GVariant* const* data() const { return values_.data(); }
  size_t size() const { return values_.size(); }
  // The values, now the container's.
  void Release() { values_.clear(); }

 private:
  std::vector<GVariant*> values_;
};

// Declared ahead because reading recurses: ReadValue calls ReadAll and ReadArray for containers,
// and both lead back to it.
GVariant* ReadValue(DBusMessageIter* iter);

// Each value `iter` holds from where it is, into `values`; false when one
// cannot be read.
bool ReadAll(DBusMessageIter* iter, Floating& values) {
  // An iterator past its last value, or in an empty container, reports DBUS_TYPE_INVALID, so an
  // empty container gives true and no values.
  while (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_INVALID) {
    GVariant* value = ReadValue(iter);
    // What was read before the failure stays in `values`, whose destructor in the caller lets it
    // go.
    if (value == nullptr) return false;
    values.Add(value);
    dbus_message_iter_next(iter);
  }
  return true;
}

// The GVariant type of the fixed-size numbers libdbus hands out as one
// block, of the same layout in both; null for another type.
const GVariantType* FixedType(int type, size_t* size) {
  // Booleans must stay out of this list: D-Bus stores one in 4 bytes and GVariant in 1, so a block
  // of them cannot be taken as it is. They go value by value through ReadValue.
  switch (type) {
    case DBUS_TYPE_BYTE:
      *size = 1;
      return G_VARIANT_TYPE_BYTE;
    case DBUS_TYPE_INT16:
      *size = 2;
      return G_VARIANT_TYPE_INT16;
    case DBUS_TYPE_UINT16:
      *size = 2;
      return G_VARIANT_TYPE_UINT16;
    case DBUS_TYPE_INT32:
      *size = 4;
      return G_VARIANT_TYPE_INT32;
    case DBUS_TYPE_UINT32:
      *size = 4;
      return G_VARIANT_TYPE_UINT32;
    case DBUS_TYPE_INT64:
      *size = 8;
      return G_VARIANT_TYPE_INT64;
    case DBUS_TYPE_UINT64:
      *size = 8;
      return G_VARIANT_TYPE_UINT64;
    case DBUS_TYPE_DOUBLE:
      *size = 8;
      return G_VARIANT_TYPE_DOUBLE;
    default:
      return nullptr;
  }
}

// Arrays of fixed-size numbers are taken over as one block, others element by element. Either way
// the result is floating, or null when an element cannot be read.
GVariant* ReadArray(DBusMessageIter* iter) {
  char* signature = dbus_message_iter_get_signature(iter);
  if (signature == nullptr) return nullptr;
  // Skips the leading `a`: for "a{sv}" the element type is "{sv}". It points into `signature`,
  // which therefore has to live until the array is made.
  const GVariantType* element = G_VARIANT_TYPE(signature + 1);
  DBusMessageIter items;
  dbus_message_iter_recurse(iter, &items);
  GVariant* array = nullptr;
  size_t size = 0;
  if (const GVariantType* fixed = FixedType(dbus_message_iter_get_element_type(iter), &size)) {
    const void* block = nullptr;
    int count = 0;
    dbus_message_iter_get_fixed_array(&items, &block, &count);
    // `count` is in elements, not bytes: three INT32s are count 3 and size 4. GLib copies the
    // block, which belongs to the message. An empty array passes null and 0 rather than rely on
    // what `block` was set to.
    array = g_variant_new_fixed_array(fixed, count > 0 ? block : nullptr, count > 0 ? count : 0, size);
  } else {
    Floating values;
    if (ReadAll(&items, values)) {
      // The element type is given outright because an empty array has no child to infer it from.
      // The array sinks its floating children, so they must be released from `values` at once, or
      // they would be let go twice.
      array = g_variant_new_array(element, values.data(), values.size());
      values.Release();
    }
  }
  // Reached on failure too, as the signature is this function's own copy from libdbus.
  dbus_free(signature);
  return array;
}

// The value `iter` is at, floating; null when D-Bus's type has no GVariant
// of its own here (a file descriptor) or it is not what GVariant takes.
GVariant* ReadValue(DBusMessageIter* iter) {
  const int type = dbus_message_iter_get_arg_type(iter);
  DBusBasicValue basic;
  switch (type) {
    case DBUS_TYPE_BYTE:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_byte(basic.byt);
    case DBUS_TYPE_BOOLEAN:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_boolean(basic.bool_val != 0);
    case DBUS_TYPE_INT16:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_int16(basic.i16);
    case DBUS_TYPE_UINT16:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_uint16(basic.u16);
    case DBUS_TYPE_INT32:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_int32(basic.i32);
    case DBUS_TYPE_UINT32:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_uint32(basic.u32);
    case DBUS_TYPE_INT64:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_int64(basic.i64);
    case DBUS_TYPE_UINT64:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_uint64(basic.u64);
    case DBUS_TYPE_DOUBLE:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_new_double(basic.dbl);
    case DBUS_TYPE_STRING:
      dbus_message_iter_get_basic(iter, &basic);
      // GLib's constructor requires valid UTF-8, so the text is checked first and a bad one makes
      // the whole read fail. The string belongs to the message; GVariant makes its own copy. Paths
      // and signatures below are treated alike.
      return g_utf8_validate(basic.str, -1, nullptr) ? g_variant_new_string(basic.str) : nullptr;
    case DBUS_TYPE_OBJECT_PATH:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_is_object_path(basic.str) ? g_variant_new_object_path(basic.str) : nullptr;
    case DBUS_TYPE_SIGNATURE:
      dbus_message_iter_get_basic(iter, &basic);
      return g_variant_is_signature(basic.str) ? g_variant_new_signature(basic.str) : nullptr;
    case DBUS_TYPE_VARIANT: {
      DBusMessageIter inner;
      dbus_message_iter_recurse(iter, &inner);
      GVariant* value = ReadValue(&inner);
      // The new variant sinks `value`, so a single child needs no Floating to guard it.
      return value != nullptr ? g_variant_new_variant(value) : nullptr;
    }
    case DBUS_TYPE_STRUCT: {
      DBusMessageIter fields;
      dbus_message_iter_recurse(iter, &fields);
      Floating values;
      // D-Bus has no empty struct, though GVariant would build "()" from no fields.
      if (!ReadAll(&fields, values) || values.size() == 0) return nullptr;
      GVariant* tuple = g_variant_new_tuple(values.data(), values.size());
      values.Release();
      return tuple;
    }
    case DBUS_TYPE_DICT_ENTRY: {
      DBusMessageIter fields;
      dbus_message_iter_recurse(iter, &fields);
      Floating values;
      // An entry is exactly a key and a value; the count is checked before both are taken by
      // index.
      if (!ReadAll(&fields, values) || values.size() != 2) return nullptr;
      GVariant* entry = g_variant_new_dict_entry(values.data()[0], values.data()[1]);
      values.Release();
      return entry;
    }
    case DBUS_TYPE_ARRAY:
      return ReadArray(iter);
    default:
      return nullptr;
  }
}

// Appends the children of `container` between `open` and its closing.
bool AppendContainer(DBusMessageIter* iter, int type, const char* signature, GVariant* container) {
  // libdbus wants `signature` to be the element type for an array, and null for a struct or a dict
  // entry, whose types follow from what is appended.
  DBusMessageIter inner;
  if (!dbus_message_iter_open_container(iter, type, signature, &inner)) return false;
  GVariantIter children;
  g_variant_iter_init(&children, container);
  GVariant* child = nullptr;
  while ((child = g_variant_iter_next_value(&children)) != nullptr) {
    const bool appended = AppendValue(&inner, child);
    // `g_variant_iter_next_value` gives a new reference each time, dropped here whether or not the
    // append worked.
    g_variant_unref(child);
    if (!appended) {
      // Ends the half-written container so that `iter` is not left with it open. The message is of
      // no use after this and the caller has to discard it, as MethodCallOf does.
      dbus_message_iter_abandon_container(iter, &inner);
      return false;
    }
  }
  return dbus_message_iter_close_container(iter, &inner);
}

template <typename T>
bool AppendBasic(DBusMessageIter* iter, int type, T value) {
  // libdbus takes the address of the value, for strings too: there T is `const char*` and a
  // pointer to the pointer is passed.
  return dbus_message_iter_append_basic(iter, type, &value);
}

// Whether `signature` is a signature D-Bus carries and the module sends:
// no file descriptors.
bool Sendable(const char* signature) {
  // A maybe fails the validation, since `m` is no D-Bus type code. An empty signature passes,
  // which lets a call with no arguments through.
  return dbus_signature_validate(signature, nullptr) && std::strchr(signature, DBUS_TYPE_UNIX_FD) == nullptr;
}

}  // namespace

// Recurses through containers, which come back here for each child. False may leave the message
// partly written.
bool AppendValue(DBusMessageIter* iter, GVariant* value) {
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return AppendBasic<dbus_bool_t>(iter, DBUS_TYPE_BOOLEAN, g_variant_get_boolean(value) ? TRUE : FALSE);
    case G_VARIANT_CLASS_BYTE:
      return AppendBasic<unsigned char>(iter, DBUS_TYPE_BYTE, g_variant_get_byte(value));
    case G_VARIANT_CLASS_INT16:
      return AppendBasic<dbus_int16_t>(iter, DBUS_TYPE_INT16, g_variant_get_int16(value));
    case G_VARIANT_CLASS_UINT16:
      return AppendBasic<dbus_uint16_t>(iter, DBUS_TYPE_UINT16, g_variant_get_uint16(value));
    case G_VARIANT_CLASS_INT32:
      return AppendBasic<dbus_int32_t>(iter, DBUS_TYPE_INT32, g_variant_get_int32(value));
    case G_VARIANT_CLASS_UINT32:
      return AppendBasic<dbus_uint32_t>(iter, DBUS_TYPE_UINT32, g_variant_get_uint32(value));
    case G_VARIANT_CLASS_INT64:
      return AppendBasic<dbus_int64_t>(iter, DBUS_TYPE_INT64, g_variant_get_int64(value));
    case G_VARIANT_CLASS_UINT64:
      return AppendBasic<dbus_uint64_t>(iter, DBUS_TYPE_UINT64, g_variant_get_uint64(value));
    case G_VARIANT_CLASS_DOUBLE:
      return AppendBasic<double>(iter, DBUS_TYPE_DOUBLE, g_variant_get_double(value));
    case G_VARIANT_CLASS_STRING:
      return AppendBasic<const char*>(iter, DBUS_TYPE_STRING, g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_OBJECT_PATH:
      return AppendBasic<const char*>(iter, DBUS_TYPE_OBJECT_PATH, g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_SIGNATURE:
      return AppendBasic<const char*>(iter, DBUS_TYPE_SIGNATURE, g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_VARIANT: {
      // `g_variant_get_variant` returns a new reference; `inner` keeps it, and the type string
      // borrowed from it, until the content is written.
      Variant inner(g_variant_get_variant(value));
      const char* signature = g_variant_get_type_string(inner.get());
      // The signature of the enclosing body shows only `v`, so the check in MethodCallOf cannot
      // see what a variant holds. It is made here, at each level of nesting.
      if (!Sendable(signature)) return false;
      DBusMessageIter content;
      if (!dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, signature, &content)) return false;
      if (!AppendValue(&content, inner.get())) {
        dbus_message_iter_abandon_container(iter, &content);
        return false;
      }
      return dbus_message_iter_close_container(iter, &content);
    }
    case G_VARIANT_CLASS_ARRAY:
      // "as" passes "s" as the element signature. It comes from the array's type, not its
      // children, so an empty array keeps its type.
      return AppendContainer(iter, DBUS_TYPE_ARRAY, g_variant_get_type_string(value) + 1, value);
    case G_VARIANT_CLASS_TUPLE:
      // Refuses an empty tuple inside a body, which D-Bus cannot express. An empty body never gets
      // here: MethodCallOf walks the outer tuple itself.
      return g_variant_n_children(value) > 0 && AppendContainer(iter, DBUS_TYPE_STRUCT, nullptr, value);
    case G_VARIANT_CLASS_DICT_ENTRY:
      return AppendContainer(iter, DBUS_TYPE_DICT_ENTRY, nullptr, value);
    default:  // a maybe or a handle: nothing D-Bus carries
      return false;
  }
}

Message MethodCallOf(const char* destination, const char* path, const char* interface, const char* member,
                     GVariant* parameters, bool autoStart) {
  // libdbus stops the process on a name it finds not valid: each is checked first.
  if (!dbus_validate_bus_name(destination, nullptr) || !dbus_validate_path(path, nullptr) ||
      !dbus_validate_interface(interface, nullptr) || !dbus_validate_member(member, nullptr)) {
    return Message();
  }
  if (parameters != nullptr) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE)) return Message();
    // The tuple's own parentheses are no part of a body's signature.
    const char* type = g_variant_get_type_string(parameters);
    // "(su)" has length 4, so 2 characters from index 1 give "su"; "()" gives an empty signature.
    std::string signature(type + 1, std::strlen(type) - 2);
    if (!Sendable(signature.c_str())) return Message();
  }
  Message call(dbus_message_new_method_call(destination, path, interface, member));
  if (!call) return Message();
  // Tells the bus whether it may start the destination's service when it is not running.
  dbus_message_set_auto_start(call.get(), autoStart ? TRUE : FALSE);
  if (parameters == nullptr) return call;
  DBusMessageIter body;
  // The children are appended straight to the message, each as an argument of its own. Handing the
  // whole tuple to AppendValue would send one struct instead.
  dbus_message_iter_init_append(call.get(), &body);
  GVariantIter children;
  g_variant_iter_init(&children, parameters);
  GVariant* child = nullptr;
  while ((child = g_variant_iter_next_value(&children)) != nullptr) {
    const bool appended = AppendValue(&body, child);
    g_variant_unref(child);
    // Leaving drops `call`, and the partly written message with it.
    if (!appended) return Message();
  }
  return call;
}

Variant BodyOf(DBusMessage* reply, const char* type) {
  if (reply == nullptr || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return Variant();
  const char* signature = dbus_message_get_signature(reply);
  const size_t length = std::strlen(type);
  // For "(su)" the length is 4, and the reply's signature must be the 2 characters "su". The test
  // for a length under 2 comes first because `length - 2` is unsigned and would wrap around. The
  // match is exact, so the tuple returned has the type asked for.
  if (signature == nullptr || length < 2 || type[0] != '(' || type[length - 1] != ')' ||
      std::strlen(signature) != length - 2 || std::memcmp(signature, type + 1, length - 2) != 0) {
    return Variant();
  }
  Floating values;
  DBusMessageIter iter;
  // `dbus_message_iter_init` is false when the message has no arguments. That is no failure here:
  // `values` stays empty and the body becomes "()".
  if (dbus_message_iter_init(reply, &iter) && !ReadAll(&iter, values)) return Variant();
  GVariant* body = g_variant_new_tuple(values.data(), values.size());
  values.Release();
  // The new tuple is floating; sinking it gives the returned holder a full reference to own.
  return Variant(g_variant_ref_sink(body));
}

}  // namespace linux_backend
}  // namespace selection
