/* The baseline of bench/write-linux.js: the EditableText calls of one replace
 * of a selection, made by a minimal C program over libdbus. It finds the
 * focused element of the application of process PID on the accessibility bus
 * once, then for each line "go" on stdin makes the calls the module's write
 * makes (what the element is and its selection, in one batch; its whole text;
 * DeleteText and InsertText; its whole text again) and answers the
 * microseconds they took, or "error ..." on a line of its own.
 *
 *   editabletext PID TEXT
 */
#include <dbus/dbus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char* const kAccessible = "org.a11y.atspi.Accessible";
static const char* const kText = "org.a11y.atspi.Text";
static const char* const kEditable = "org.a11y.atspi.EditableText";
static const int kStateFocused = 12;
static const int kTimeoutMs = 2000;

static DBusConnection* bus;

static double NowUs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

static DBusMessage* Call(DBusMessage* message) {
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, message, kTimeoutMs, &error);
  dbus_message_unref(message);
  if (reply == NULL) dbus_error_free(&error);
  return reply;
}

static DBusMessage* Method(const char* name, const char* path, const char* interface, const char* method) {
  return dbus_message_new_method_call(name, path, interface, method);
}

/* The accessibility bus, from the session bus's org.a11y.Bus. */
static DBusConnection* AccessibilityBus(void) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* session = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (session == NULL) return NULL;
  DBusMessage* ask = Method("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, ask, kTimeoutMs, &error);
  dbus_message_unref(ask);
  if (reply == NULL) return NULL;
  const char* address = NULL;
  dbus_message_get_args(reply, NULL, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
  DBusConnection* connection = address ? dbus_connection_open_private(address, &error) : NULL;
  dbus_message_unref(reply);
  if (connection == NULL || !dbus_bus_register(connection, &error)) return NULL;
  return connection;
}

/* The (name, path) pairs of a GetChildren answer, at most `max`. */
static int Children(const char* name, const char* path, char names[][128], char paths[][256], int max) {
  DBusMessage* reply = Call(Method(name, path, kAccessible, "GetChildren"));
  if (reply == NULL) return 0;
  DBusMessageIter top, array, entry;
  int count = 0;
  dbus_message_iter_init(reply, &top);
  if (dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&top, &array);
    while (count < max && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
      const char* child_name = NULL;
      const char* child_path = NULL;
      dbus_message_iter_recurse(&array, &entry);
      dbus_message_iter_get_basic(&entry, &child_name);
      dbus_message_iter_next(&entry);
      dbus_message_iter_get_basic(&entry, &child_path);
      snprintf(names[count], 128, "%s", child_name);
      snprintf(paths[count], 256, "%s", child_path);
      ++count;
      dbus_message_iter_next(&array);
    }
  }
  dbus_message_unref(reply);
  return count;
}

static int Focused(const char* name, const char* path) {
  DBusMessage* reply = Call(Method(name, path, kAccessible, "GetState"));
  if (reply == NULL) return 0;
  DBusMessageIter top, array;
  uint32_t words[2] = {0, 0};
  int n = 0;
  dbus_message_iter_init(reply, &top);
  dbus_message_iter_recurse(&top, &array);
  while (n < 2 && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32) {
    dbus_message_iter_get_basic(&array, &words[n++]);
    dbus_message_iter_next(&array);
  }
  dbus_message_unref(reply);
  return (words[kStateFocused / 32] >> (kStateFocused % 32)) & 1;
}

/* Depth first from (name, path): the focused element's path. */
static int FindFocused(const char* name, const char* path, int depth, char* out) {
  if (depth > 12) return 0;
  if (depth > 0 && Focused(name, path)) {
    snprintf(out, 256, "%s", path);
    return 1;
  }
  static char names[64][128];
  char local_paths[64][256];
  const int count = Children(name, path, names, local_paths, 64);
  for (int i = 0; i < count; ++i) {
    if (FindFocused(name, local_paths[i], depth + 1, out)) return 1;
  }
  return 0;
}

static DBusMessage* Property(const char* name, const char* path, const char* interface, const char* property) {
  DBusMessage* message = Method(name, path, "org.freedesktop.DBus.Properties", "Get");
  dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  return message;
}

static int32_t CharacterCount(const char* name, const char* path) {
  DBusMessage* reply = Call(Property(name, path, kText, "CharacterCount"));
  int32_t value = 0;
  if (reply != NULL) {
    DBusMessageIter top, variant;
    dbus_message_iter_init(reply, &top);
    dbus_message_iter_recurse(&top, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&variant, &value);
    dbus_message_unref(reply);
  }
  return value;
}

static int WholeText(const char* name, const char* path) {
  int32_t start = 0;
  int32_t end = CharacterCount(name, path);
  DBusMessage* message = Method(name, path, kText, "GetText");
  dbus_message_append_args(message, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
  DBusMessage* reply = Call(message);
  if (reply == NULL) return 0;
  dbus_message_unref(reply);
  return 1;
}

/* One replace: the calls of the module's write, in the same batches. */
static int Replace(const char* name, const char* path, const char* text) {
  DBusMessage* batch[6];
  int32_t zero = 0;
  batch[0] = Method(name, path, kAccessible, "GetRole");
  batch[1] = Method(name, path, kAccessible, "GetState");
  batch[2] = Method(name, path, kAccessible, "GetInterfaces");
  batch[3] = Method(name, path, kText, "GetNSelections");
  batch[4] = Method(name, path, kText, "GetSelection");
  dbus_message_append_args(batch[4], DBUS_TYPE_INT32, &zero, DBUS_TYPE_INVALID);
  batch[5] = Property(name, path, kText, "CaretOffset");
  DBusPendingCall* pending[6];
  for (int i = 0; i < 6; ++i) {
    dbus_connection_send_with_reply(bus, batch[i], &pending[i], kTimeoutMs);
    dbus_message_unref(batch[i]);
  }
  int32_t start = 0, end = 0;
  int answered = 1;
  for (int i = 0; i < 6; ++i) {
    dbus_pending_call_block(pending[i]);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending[i]);
    dbus_pending_call_unref(pending[i]);
    if (reply == NULL || dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) answered = 0;
    if (i == 4 && reply != NULL) {
      dbus_message_get_args(reply, NULL, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
    }
    if (reply != NULL) dbus_message_unref(reply);
  }
  if (!answered || !WholeText(name, path)) return 0;
  DBusMessage* cut = Method(name, path, kEditable, "DeleteText");
  dbus_message_append_args(cut, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
  DBusMessage* cut_reply = Call(cut);
  if (cut_reply == NULL) return 0;
  dbus_message_unref(cut_reply);
  int32_t length = (int32_t)strlen(text);
  DBusMessage* put = Method(name, path, kEditable, "InsertText");
  dbus_message_append_args(put, DBUS_TYPE_INT32, &start, DBUS_TYPE_STRING, &text, DBUS_TYPE_INT32, &length,
                           DBUS_TYPE_INVALID);
  DBusMessage* put_reply = Call(put);
  if (put_reply == NULL) return 0;
  dbus_message_unref(put_reply);
  return WholeText(name, path);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: editabletext PID TEXT\n");
    return 2;
  }
  const unsigned long pid = strtoul(argv[1], NULL, 10);
  bus = AccessibilityBus();
  if (bus == NULL) {
    printf("error no accessibility bus\n");
    return 1;
  }
  static char names[64][128];
  static char paths[64][256];
  const int count = Children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", names, paths, 64);
  char name[128] = "";
  char path[256] = "";
  for (int i = 0; i < count && path[0] == '\0'; ++i) {
    DBusMessage* ask = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    const char* owner = names[i];
    dbus_message_append_args(ask, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID);
    DBusMessage* reply = Call(ask);
    uint32_t owner_pid = 0;
    if (reply != NULL) {
      dbus_message_get_args(reply, NULL, DBUS_TYPE_UINT32, &owner_pid, DBUS_TYPE_INVALID);
      dbus_message_unref(reply);
    }
    if (owner_pid == pid && FindFocused(names[i], paths[i], 0, path)) snprintf(name, sizeof name, "%.127s", names[i]);
  }
  if (path[0] == '\0') {
    printf("error no focused element of process %lu\n", pid);
    return 1;
  }
  printf("ready %s %s\n", name, path);
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    const double started = NowUs();
    const int ok = Replace(name, path, argv[2]);
    if (ok) {
      printf("%.1f\n", NowUs() - started);
    } else {
      printf("error the calls were not answered\n");
    }
    fflush(stdout);
  }
  dbus_connection_close(bus);
  return 0;
}
