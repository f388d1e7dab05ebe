// read(): the text of X's PRIMARY selection as UTF-8, asked of its owner over
// one xcb connection kept open (the first call makes it), or null when there
// is none or its owner did not answer within a second.
#include <napi.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Reader {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t utf8 = XCB_NONE;
  xcb_atom_t property = XCB_NONE;
};

xcb_atom_t Intern(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  if (reply == nullptr) return XCB_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

Reader* Open() {
  static Reader reader;
  if (reader.connection != nullptr) return &reader;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  reader.connection = connection;
  reader.window = xcb_generate_id(connection);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, reader.window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
  reader.utf8 = Intern(connection, "UTF8_STRING");
  reader.property = Intern(connection, "FRONTMOST_SELECTION_BENCH");
  return &reader;
}

// Waits for the SelectionNotify that answers the conversion, up to the deadline.
bool AwaitNotify(Reader* reader, std::chrono::steady_clock::time_point deadline, bool* converted) {
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(reader->connection)) {
      const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      if (notify) {
        *converted = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE;
      }
      std::free(event);
      if (notify) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(reader->connection)) return false;
    pollfd descriptor{xcb_get_file_descriptor(reader->connection), POLLIN, 0};
    poll(&descriptor, 1, static_cast<int>(left.count()));
  }
}

Napi::Value Read(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Reader* reader = Open();
  if (reader == nullptr) return env.Null();
  xcb_convert_selection(reader->connection, reader->window, XCB_ATOM_PRIMARY, reader->utf8,
                        reader->property, XCB_CURRENT_TIME);
  xcb_flush(reader->connection);
  bool converted = false;
  if (!AwaitNotify(reader, std::chrono::steady_clock::now() + std::chrono::seconds(1), &converted) ||
      !converted) {
    return env.Null();
  }
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      reader->connection,
      xcb_get_property(reader->connection, 1, reader->window, reader->property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                       1 << 24),
      nullptr);
  if (reply == nullptr) return env.Null();
  const std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return Napi::String::New(env, text);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("read", Napi::Function::New(env, Read));
  return exports;
}

}  // namespace

NODE_API_MODULE(xprimary, Init)
