// D-Bus messages as the requests' connections make and read them, with
// libdbus-1 alone: a method call whose body is a GVariant tuple, a reply's
// body read into a GVariant of the type asked, and the holder that lets go
// of each message once.
#ifndef SELECTION_LINUX_MESSAGES_H_
#define SELECTION_LINUX_MESSAGES_H_

#include <dbus/dbus.h>
#include <glib.h>

#include <memory>

#include "linux/holders.h"

namespace selection {
namespace linux_backend {

struct MessageUnref {
  void operator()(DBusMessage* message) const {
    if (message != nullptr) dbus_message_unref(message);
  }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A new reference to `message` (which may be null).
inline Message RefMessage(DBusMessage* message) {
  return Message(message != nullptr ? dbus_message_ref(message) : nullptr);
}

// A method call of `member` of `interface` on object `path` of
// `destination`, whose body is `parameters`' children (a tuple; null for
// none). Null when a name is not valid, or `parameters` holds what D-Bus does
// not carry (a maybe, a handle) or is no tuple.
Message MethodCallOf(const char* destination, const char* path, const char* interface, const char* member,
                     GVariant* parameters, bool autoStart);

// Appends `value` to the message `iter` writes; false when D-Bus cannot
// carry it.
bool AppendValue(DBusMessageIter* iter, GVariant* value);

// The body of `reply`, a method return, as a tuple of `type` ("()" for
// none), which must be a tuple type; null for an error, a reply of another
// type, or one that cannot be read. The type is checked before anything is
// read.
Variant BodyOf(DBusMessage* reply, const char* type);

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_MESSAGES_H_
