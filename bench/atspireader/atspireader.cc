// A screen reader's way of reading the selection, for the benches: libatspi
// on a thread of its own running GLib's default main loop, following the
// object that last announced a selection change (or took the focus) from
// AT-SPI's events, and reading that object's selections when asked.
//
//   start(): starts the thread and listens; once.
//   read(): the selections of the object followed, joined with "\n"; null
//   when there is none or it has no text. Waits for the thread's answer.
#include <atspi/atspi.h>
#include <napi.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

AtspiAccessible* followed = nullptr;  // the reader thread's only

void Follow(AtspiEvent* event, void*) {
  if (event->source == nullptr) return;
  if (g_str_has_prefix(event->type, "object:state-changed:focused") && event->detail1 == 0) return;
  if (followed != nullptr) g_object_unref(followed);
  followed = static_cast<AtspiAccessible*>(g_object_ref(event->source));
}

std::optional<std::string> ReadFollowed() {
  if (followed == nullptr) return std::nullopt;
  AtspiText* text = atspi_accessible_get_text_iface(followed);
  if (text == nullptr) return std::nullopt;
  std::optional<std::string> joined;
  GError* error = nullptr;
  const gint count = atspi_text_get_n_selections(text, &error);
  for (gint i = 0; error == nullptr && i < count; ++i) {
    AtspiRange* range = atspi_text_get_selection(text, i, &error);
    if (range == nullptr) break;
    gchar* piece = atspi_text_get_text(text, range->start_offset, range->end_offset, &error);
    g_free(range);
    if (piece == nullptr) break;
    joined = joined ? *joined + "\n" + piece : std::string(piece);
    g_free(piece);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(text);
  return joined;
}

struct Ask {
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::string> text;
};

gboolean Answer(gpointer data) {
  Ask* ask = static_cast<Ask*>(data);
  std::optional<std::string> text = ReadFollowed();
  std::lock_guard<std::mutex> hold(ask->lock);
  ask->text = std::move(text);
  ask->done = true;
  ask->answered.notify_one();
  return G_SOURCE_REMOVE;
}

Napi::Value Start(const Napi::CallbackInfo& info) {
  static std::once_flag started;
  std::call_once(started, [] {
    std::mutex lock;
    std::condition_variable ready;
    bool listening = false;
    std::thread([&] {
      atspi_init();
      AtspiEventListener* listener = atspi_event_listener_new(Follow, nullptr, nullptr);
      atspi_event_listener_register(listener, "object:text-selection-changed", nullptr);
      atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
      {
        std::lock_guard<std::mutex> hold(lock);
        listening = true;
        ready.notify_one();
      }
      atspi_event_main();
    }).detach();
    std::unique_lock<std::mutex> hold(lock);
    ready.wait(hold, [&] { return listening; });
  });
  return info.Env().Undefined();
}

Napi::Value Read(const Napi::CallbackInfo& info) {
  Ask ask;
  g_idle_add(Answer, &ask);
  std::unique_lock<std::mutex> hold(ask.lock);
  ask.answered.wait(hold, [&] { return ask.done; });
  if (!ask.text) return info.Env().Null();
  return Napi::String::New(info.Env(), *ask.text);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("start", Napi::Function::New(env, Start));
  exports.Set("read", Napi::Function::New(env, Read));
  return exports;
}

}  // namespace

NODE_API_MODULE(atspireader, Init)
