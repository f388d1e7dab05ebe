// The paste under X11 (paste.h), over xcb and its XTest extension. The
// connection is opened on a thread of its own (xcb connects only by
// blocking) and waited for no longer than the call's deadline; every request
// after that is awaited by polling the socket. Its window owns CLIPBOARD
// while it serves the text, and again while it serves the snapshot put back;
// between calls its socket is a source of the backend thread's main context,
// which answers the requests that come. libxcb-xtest is loaded when first
// needed, as x11.cc loads libxcb-res.
#include "linux/paste.h"

#include <glib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "linux/thread.h"
#include "linux/x_connection.h"

namespace selection {
namespace linux_backend {
namespace x11 {

namespace {

// All of a snapshot's values together: a larger clipboard is not
// snapshotted (and so not pasted over). The one snapshot kept is as large.
constexpr size_t kLargestClipboard = 8 * 1024 * 1024;
// The most targets a snapshot takes.
constexpr size_t kMostTargets = 256;
// The longest the clipboard's owner is waited for, for each answer (or part).
constexpr std::chrono::milliseconds kOwnerTimeout{1000};
// How long the application is given to ask for the text after the keys, and
// to show it; how often it is asked whether it shows it meanwhile.
constexpr std::chrono::milliseconds kFetchWait{1000};
constexpr std::chrono::milliseconds kShowWait{1000};
constexpr std::chrono::milliseconds kShowPoll{5};

// Keysyms of the keys sent.
constexpr xcb_keysym_t kKeysymV = 0x0076;
constexpr xcb_keysym_t kKeysymUpperV = 0x0056;
constexpr xcb_keysym_t kKeysymControlL = 0xffe3;
constexpr xcb_keysym_t kKeysymControlR = 0xffe4;

// The XTest extension's client library, loaded when first needed; without
// it nothing is pasted.
struct XtestLibrary {
  xcb_extension_t* id = nullptr;
  decltype(&xcb_test_get_version) getVersion = nullptr;
  decltype(&xcb_test_get_version_reply) getVersionReply = nullptr;
  decltype(&xcb_test_fake_input) fakeInput = nullptr;
};

// Null when libxcb-xtest.so.0 is not there or lacks a symbol; loaded once.
const XtestLibrary* Xtest() {
  static const XtestLibrary* const xtest =
      Load<XtestLibrary>("libxcb-xtest.so.0", [](void* library, XtestLibrary* found) {
        return Find(library, "xcb_test_id", &found->id) && Find(library, "xcb_test_get_version", &found->getVersion) &&
               Find(library, "xcb_test_get_version_reply", &found->getVersionReply) &&
               Find(library, "xcb_test_fake_input", &found->fakeInput);
      });
  return xtest;
}

// One target's value as the clipboard's owner gave it.
struct Item {
  xcb_atom_t target = XCB_NONE;
  xcb_atom_t type = XCB_NONE;
  uint8_t format = 8;
  std::string bytes;
};

// The clipboard as it was: no owner, or the values of every target its
// owner offered (TARGETS' own answer among them); a target it refused stays
// refused.
struct Snapshot {
  bool owned = false;
  std::vector<Item> items;
  size_t size = 0;
};

// The connection, its window, and what the window serves.
struct Keeper : Connection {
  explicit Keeper(xcb_connection_t* opened) : Connection(opened) {}
  ~Keeper() {
    if (source != nullptr) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }

  xcb_window_t window = XCB_NONE;
  xcb_atom_t clipboard = XCB_NONE, targets = XCB_NONE, multiple = XCB_NONE, timestamp = XCB_NONE,
             utf8String = XCB_NONE, textPlainUtf8 = XCB_NONE, incr = XCB_NONE, property = XCB_NONE,
             stamp = XCB_NONE, deleteTarget = XCB_NONE, saveTargets = XCB_NONE, insertSelection = XCB_NONE,
             insertProperty = XCB_NONE;
  bool xtest = false;          // XTest is there and its version agreed
  size_t largestValue = 0;     // the most bytes one ChangeProperty carries
  GSource* source = nullptr;   // the socket, on the backend thread's context

  enum class Serving { kNothing, kText, kSnapshot };
  Serving serving = Serving::kNothing;
  std::string text;            // kText: UTF-8
  Snapshot snapshot;           // kSnapshot
  xcb_timestamp_t since = 0;   // when the window took CLIPBOARD
  bool fetched = false;        // a text target was served since the text was set
  bool lost = false;           // another client took CLIPBOARD since the window took it
};

// ---- Answering requesters

void Forget(Keeper& k) {
  k.serving = Keeper::Serving::kNothing;
  k.text.clear();
  k.snapshot = Snapshot();
}

std::string AtomBytes(const std::vector<xcb_atom_t>& atoms) {
  return std::string(reinterpret_cast<const char*>(atoms.data()), atoms.size() * sizeof(xcb_atom_t));
}

// `utf8` as Latin-1 (X's STRING); false where a character has no Latin-1 form.
bool ToLatin1(const std::string& utf8, std::string* latin1) {
  latin1->clear();
  for (const gchar* at = utf8.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (c > 0xFF) return false;
    *latin1 += static_cast<char>(c);
  }
  return true;
}

// Puts the value for `target` on `requestor`'s `property`; false where the
// window has none for it.
bool Answer(Keeper& k, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
  const auto put = [&](xcb_atom_t type, uint8_t format, const std::string& bytes) {
    if (bytes.size() > k.largestValue) return false;
    xcb_change_property(k.connection, XCB_PROP_MODE_REPLACE, requestor, property, type, format,
                        static_cast<uint32_t>(bytes.size() / (format / 8)), bytes.data());
    return true;
  };
  if (k.serving == Keeper::Serving::kSnapshot) {
    for (const Item& item : k.snapshot.items) {
      if (item.target == target) return put(item.type, item.format, item.bytes);
    }
    return false;
  }
  if (target == k.targets) {
    return put(XCB_ATOM_ATOM, 32,
               AtomBytes({k.targets, k.timestamp, k.utf8String, k.textPlainUtf8, XCB_ATOM_STRING}));
  }
  if (target == k.timestamp) return put(XCB_ATOM_INTEGER, 32, AtomBytes({k.since}));
  if (target == k.utf8String || target == k.textPlainUtf8) {
    k.fetched = true;
    return put(target, 8, k.text);
  }
  std::string latin1;
  if (target == XCB_ATOM_STRING && ToLatin1(k.text, &latin1)) {
    k.fetched = true;
    return put(XCB_ATOM_STRING, 8, latin1);
  }
  return false;
}

// Answers a conversion of CLIPBOARD (or refuses it: MULTIPLE, a target it
// has no value for, a request from before it took CLIPBOARD).
void Serve(Keeper& k, const xcb_selection_request_event_t* request) {
  // An obsolete requestor names no property: the target is its name.
  const xcb_atom_t property = request->property != XCB_NONE ? request->property : request->target;
  const bool ours = request->selection == k.clipboard && request->owner == k.window &&
                    k.serving != Keeper::Serving::kNothing &&
                    (request->time == XCB_CURRENT_TIME || request->time >= k.since);
  const bool answered = ours && request->target != k.multiple &&
                        Answer(k, request->requestor, request->target, property);
  xcb_selection_notify_event_t notify = {};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request->time;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = answered ? property : XCB_NONE;
  xcb_send_event(k.connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(k.connection);
}

// What an event asks or tells the window: a conversion to answer, or that
// another client took CLIPBOARD (whose value then is its own).
void Handle(Keeper& k, const xcb_generic_event_t* event) {
  switch (event->response_type & ~0x80) {
    case XCB_SELECTION_REQUEST:
      Serve(k, reinterpret_cast<const xcb_selection_request_event_t*>(event));
      break;
    case XCB_SELECTION_CLEAR: {
      auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
      if (clear->selection == k.clipboard && clear->owner == k.window) {
        Forget(k);
        k.lost = true;
      }
      break;
    }
    default:
      break;
  }
}

void TakeEvents(Keeper& k) {
  while (xcb_generic_event_t* event = xcb_poll_for_event(k.connection)) {
    Handle(k, event);
    std::free(event);
  }
  if (xcb_connection_has_error(k.connection)) k.broken = true;
}

void TakeQueuedEvents(Keeper& k) {
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(k.connection)) {
    Handle(k, event);
    std::free(event);
  }
}

Keeper& KeeperOf(GSource* source) {
  return **reinterpret_cast<Keeper**>(reinterpret_cast<char*>(source) + sizeof(GSource));
}

// The socket between calls: requests answered as they come, also those read
// from it while a call awaited something else.
gboolean Prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  TakeQueuedEvents(KeeperOf(source));
  return FALSE;
}

gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
  Keeper& k = KeeperOf(source);
  TakeEvents(k);
  return k.broken ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

GSourceFuncs kSourceFuncs = {Prepare, nullptr, Dispatch, nullptr, nullptr, nullptr};

// ---- Waiting for the server and the clipboard's owner

// The first event `wanted` accepts, handling the others; null when none
// came by `until`.
template <typename Wanted>
Reply<xcb_generic_event_t> AwaitEvent(Keeper& k, Clock::time_point until, Wanted wanted, bool last) {
  return AwaitEvent(k, until, wanted, [&](const xcb_generic_event_t* event) { Handle(k, event); }, last);
}

// Handles events until `done` (asked after each) or `until`.
template <typename Done>
void PumpUntil(Keeper& k, Clock::time_point until, Done done) {
  xcb_flush(k.connection);
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(k.connection)) {
      Handle(k, event);
      std::free(event);
      if (done()) return;
    }
    if (!WaitReadable(k, until, false)) return;
  }
}

// A time of the server's, for taking CLIPBOARD: a property of the window
// touched, and the time of its notification.
xcb_timestamp_t ServerTime(Keeper& k, Clock::time_point deadline) {
  xcb_change_property(k.connection, XCB_PROP_MODE_APPEND, k.window, k.stamp, XCB_ATOM_STRING, 8, 0, nullptr);
  Reply<xcb_generic_event_t> event =
      AwaitEvent(k, std::min(deadline, Clock::now() + kServerTimeout), [&](xcb_generic_event_t* e) {
        if ((e->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
        return notify->window == k.window && notify->atom == k.stamp;
      }, true);
  return event ? reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time : XCB_CURRENT_TIME;
}

xcb_window_t ClipboardOwner(Keeper& k, Clock::time_point deadline, bool* answered) {
  Reply<xcb_get_selection_owner_reply_t> owner =
      Await<xcb_get_selection_owner_reply_t>(k, xcb_get_selection_owner(k.connection, k.clipboard).sequence, deadline);
  *answered = static_cast<bool>(owner);
  return owner ? owner->owner : XCB_NONE;
}

// The window takes CLIPBOARD, serving what it serves now; false where the
// server did not make it the owner.
bool TakeClipboard(Keeper& k, Clock::time_point deadline) {
  const xcb_timestamp_t time = ServerTime(k, deadline);
  if (k.broken) return false;
  xcb_set_selection_owner(k.connection, k.window, k.clipboard, time);
  bool answered = false;
  if (ClipboardOwner(k, deadline, &answered) != k.window) return false;
  k.since = time;
  k.lost = false;
  return true;
}

// ---- The snapshot

enum class Converted { kGot, kRefused, kIncomplete };

// Reads and deletes the window's property, when it holds at most `room`
// bytes: `overran` when it holds more.
Reply<xcb_get_property_reply_t> TakeProperty(Keeper& k, size_t room, Clock::time_point deadline, bool* overran) {
  return TakeProperty(k, k.window, k.property, room, deadline, overran);
}

// Asks the clipboard's owner for `target` and takes its value whole (by
// parts where it sends them incrementally), within `room` bytes.
Converted Convert(Keeper& k, xcb_atom_t target, size_t room, Clock::time_point deadline, Item* item) {
  xcb_convert_selection(k.connection, k.window, k.clipboard, target, k.property, XCB_CURRENT_TIME);
  Reply<xcb_generic_event_t> notified =
      AwaitEvent(k, std::min(deadline, Clock::now() + kOwnerTimeout), [&](xcb_generic_event_t* e) {
        if ((e->response_type & ~0x80) != XCB_SELECTION_NOTIFY) return false;
        auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        return notify->requestor == k.window && notify->selection == k.clipboard && notify->target == target;
      }, true);
  if (!notified) return Converted::kIncomplete;
  if (reinterpret_cast<xcb_selection_notify_event_t*>(notified.get())->property == XCB_NONE) return Converted::kRefused;
  bool overran = false;
  Reply<xcb_get_property_reply_t> value = TakeProperty(k, room, deadline, &overran);
  if (!value) return Converted::kIncomplete;
  if (value->type == XCB_NONE) return Converted::kRefused;
  item->target = target;
  if (value->type != k.incr) {
    if (overran) return Converted::kIncomplete;
    item->type = value->type;
    item->format = value->format;
    item->bytes = Bytes(value.get());
    return Converted::kGot;
  }
  // Deleting the INCR property asked for the first part; each comes as a new
  // value of the property, and an empty one ends the value.
  item->type = XCB_NONE;
  for (;;) {
    Reply<xcb_generic_event_t> event =
        AwaitEvent(k, std::min(deadline, Clock::now() + kOwnerTimeout), [&](xcb_generic_event_t* e) {
          if ((e->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
          auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
          return notify->window == k.window && notify->atom == k.property && notify->state == XCB_PROPERTY_NEW_VALUE;
        }, true);
    if (!event) return Converted::kIncomplete;
    Reply<xcb_get_property_reply_t> part = TakeProperty(k, room - item->bytes.size(), deadline, &overran);
    if (!part) return Converted::kIncomplete;
    if (part->type == XCB_NONE) continue;  // taken already, with the news of an earlier part
    if (xcb_get_property_value_length(part.get()) <= 0 && part->bytes_after == 0) {
      return item->type != XCB_NONE || item->bytes.empty() ? Converted::kGot : Converted::kIncomplete;
    }
    if (overran || (item->type != XCB_NONE && (part->type != item->type || part->format != item->format))) {
      return Converted::kIncomplete;
    }
    item->type = part->type;
    item->format = part->format;
    item->bytes += Bytes(part.get());
  }
}

// Targets that ask the owner to do something rather than give a value.
bool Acts(const Keeper& k, xcb_atom_t target) {
  return target == k.multiple || target == k.deleteTarget || target == k.saveTargets ||
         target == k.insertSelection || target == k.insertProperty || target == XCB_NONE;
}

// The clipboard as it is, whole; false where some value cannot be had by
// the deadline, or is larger than the bounds (or than can be served back).
bool TakeSnapshot(Keeper& k, Clock::time_point deadline, Snapshot* snapshot) {
  bool answered = false;
  const xcb_window_t owner = ClipboardOwner(k, deadline, &answered);
  if (!answered) return false;
  if (owner == XCB_NONE) return true;
  if (owner == k.window) {
    // What the window serves already: the clipboard put back after the last paste.
    if (k.serving != Keeper::Serving::kSnapshot) return false;
    *snapshot = k.snapshot;
    return true;
  }
  snapshot->owned = true;
  Item list;
  if (Convert(k, k.targets, kLargestClipboard, deadline, &list) != Converted::kGot) return false;
  if (list.format != 32 || list.bytes.size() > k.largestValue) return false;
  std::vector<xcb_atom_t> targets(list.bytes.size() / 4);
  std::memcpy(targets.data(), list.bytes.data(), targets.size() * 4);
  snapshot->size = list.bytes.size();
  snapshot->items.push_back(std::move(list));
  if (targets.size() > kMostTargets) return false;
  for (size_t i = 0; i < targets.size(); ++i) {
    const xcb_atom_t target = targets[i];
    if (target == k.targets || Acts(k, target) || std::find(targets.begin(), targets.begin() + i, target) != targets.begin() + i) {
      continue;
    }
    Item item;
    const Converted outcome = Convert(k, target, kLargestClipboard - snapshot->size, deadline, &item);
    if (outcome == Converted::kIncomplete) return false;
    if (outcome == Converted::kRefused) continue;  // refused after as before
    if (item.bytes.size() > k.largestValue || (item.format != 8 && item.format != 16 && item.format != 32)) return false;
    snapshot->size += item.bytes.size();
    snapshot->items.push_back(std::move(item));
  }
  return true;
}

// ---- The keys

struct PasteKeys {
  xcb_keycode_t control = 0;
  xcb_keycode_t v = 0;
  std::vector<xcb_keycode_t> held;  // modifiers held down now (Lock aside)
};

// The keycodes of Control and V in the keyboard's map (V where it is the
// first keysym of its key, else anywhere), and the modifier keys held down.
bool FindPasteKeys(Keeper& k, Clock::time_point deadline, PasteKeys* keys) {
  const xcb_setup_t* setup = xcb_get_setup(k.connection);
  const xcb_keycode_t first = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  const unsigned int mapping = xcb_get_keyboard_mapping(k.connection, first, count).sequence;
  const unsigned int modifiers = xcb_get_modifier_mapping(k.connection).sequence;
  const unsigned int pressed = xcb_query_keymap(k.connection).sequence;
  Reply<xcb_get_keyboard_mapping_reply_t> map = Await<xcb_get_keyboard_mapping_reply_t>(k, mapping, deadline);
  Reply<xcb_get_modifier_mapping_reply_t> mods = Await<xcb_get_modifier_mapping_reply_t>(k, modifiers, deadline);
  Reply<xcb_query_keymap_reply_t> down = Await<xcb_query_keymap_reply_t>(k, pressed, deadline);
  if (!map || !mods || !down) return false;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  const int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
  const auto find = [&](std::initializer_list<xcb_keysym_t> wanted, bool firstOnly) -> xcb_keycode_t {
    for (int code = 0; per > 0 && (code + 1) * per <= total; ++code) {
      for (int column = 0; column < (firstOnly ? 1 : per); ++column) {
        if (std::find(wanted.begin(), wanted.end(), syms[code * per + column]) != wanted.end()) {
          return static_cast<xcb_keycode_t>(first + code);
        }
      }
    }
    return 0;
  };
  keys->v = find({kKeysymV}, true);
  if (keys->v == 0) keys->v = find({kKeysymV, kKeysymUpperV}, false);
  keys->control = find({kKeysymControlL}, false);
  if (keys->control == 0) keys->control = find({kKeysymControlR}, false);
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
  const int perModifier = mods->keycodes_per_modifier;
  for (int i = 0; i < perModifier * 8; ++i) {
    const xcb_keycode_t code = codes[i];
    if (i / perModifier == 1 || code == 0) continue;  // Lock: a state, not a key to let go
    if ((down->keys[code / 8] & (1 << (code % 8))) != 0 &&
        std::find(keys->held.begin(), keys->held.end(), code) == keys->held.end()) {
      keys->held.push_back(code);
    }
  }
  return true;
}

// Modifiers held let go (a shortcut's, so that the keys are Ctrl+V alone;
// they are not pressed again: the user's next press is theirs), then Ctrl+V,
// and a round trip, so that the server has sent them on.
bool SendPasteKeys(Keeper& k, const PasteKeys& keys, Clock::time_point deadline) {
  const auto fake = [&](uint8_t type, xcb_keycode_t code) {
    Xtest()->fakeInput(k.connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  };
  for (xcb_keycode_t code : keys.held) fake(XCB_KEY_RELEASE, code);
  fake(XCB_KEY_PRESS, keys.control);
  fake(XCB_KEY_PRESS, keys.v);
  fake(XCB_KEY_RELEASE, keys.v);
  fake(XCB_KEY_RELEASE, keys.control);
  return static_cast<bool>(Await<xcb_get_input_focus_reply_t>(k, xcb_get_input_focus(k.connection).sequence, deadline));
}

// ---- The connection

// Opens the display `name` and prepares it, blocking as long as the server
// takes: on the connecting thread only. Null when it cannot.
std::unique_ptr<Keeper> Open(const std::string& name) {
  std::unique_ptr<Keeper> k = Connect<Keeper>(name);
  if (!k) return nullptr;
  xcb_connection_t* c = k->connection;
  const std::pair<const char*, xcb_atom_t*> atoms[] = {
      {"CLIPBOARD", &k->clipboard}, {"TARGETS", &k->targets}, {"MULTIPLE", &k->multiple},
      {"TIMESTAMP", &k->timestamp}, {"UTF8_STRING", &k->utf8String}, {"text/plain;charset=utf-8", &k->textPlainUtf8},
      {"INCR", &k->incr}, {"_FRONTMOST_SELECTION_CLIPBOARD", &k->property}, {"_FRONTMOST_SELECTION_TIME", &k->stamp},
      {"DELETE", &k->deleteTarget}, {"SAVE_TARGETS", &k->saveTargets}, {"INSERT_SELECTION", &k->insertSelection},
      {"INSERT_PROPERTY", &k->insertProperty}};
  if (!InternAtoms(c, atoms)) return nullptr;
  const XtestLibrary* xtest = Xtest();
  const xcb_query_extension_reply_t* extension = xtest != nullptr ? xcb_get_extension_data(c, xtest->id) : nullptr;
  if (extension != nullptr && extension->present) {
    Reply<xcb_test_get_version_reply_t> version(xtest->getVersionReply(c, xtest->getVersion(c, 2, 2), nullptr));
    k->xtest = static_cast<bool>(version);
  }
  // A request's length counts 4-byte units, its ChangeProperty header 24 bytes.
  k->largestValue = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4 - 24;
  if (!MakeWindow(*k, &k->window)) return nullptr;
  return k;
}

// The connection: opened when first needed, given up when it broke or a
// request missed its deadline (the clipboard it served goes with it), opened
// again when next needed.
class Link {
 public:
  Keeper* Get(Clock::time_point deadline) {
    if (keeper_ && (keeper_->broken || xcb_connection_has_error(keeper_->connection))) keeper_.reset();
    if (keeper_) return keeper_.get();
    keeper_ = opening_.Get(deadline, Open);
    if (!keeper_) return nullptr;
    GSource* source = g_source_new(&kSourceFuncs, sizeof(GSource) + sizeof(Keeper*));
    *reinterpret_cast<Keeper**>(reinterpret_cast<char*>(source) + sizeof(GSource)) = keeper_.get();
    g_source_add_unix_fd(source, xcb_get_file_descriptor(keeper_->connection),
                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_attach(source, BackendContext());
    keeper_->source = source;
    return keeper_.get();
  }

 private:
  std::unique_ptr<Keeper> keeper_;
  Opening<Keeper> opening_;
};

Link& TheLink() {
  static Link* link = new Link();
  return *link;
}

// The clipboard put back: the snapshot served again (the window takes
// CLIPBOARD anew, so that those who watch its owner hear the change), or
// nobody owning it where nobody did. Where another client took it meanwhile,
// that client's stays.
void PutBack(Keeper& k, Snapshot snapshot, Clock::time_point deadline) {
  TakeEvents(k);
  if (k.lost || k.broken) return;
  if (!snapshot.owned) {
    Forget(k);
    xcb_set_selection_owner(k.connection, XCB_NONE, k.clipboard, ServerTime(k, deadline));
    xcb_flush(k.connection);
    return;
  }
  k.text.clear();
  k.snapshot = std::move(snapshot);
  k.serving = Keeper::Serving::kSnapshot;
  if (!TakeClipboard(k, deadline)) Forget(k);
}

}  // namespace

Pasted PasteText(const std::string& utf8, const std::function<bool()>& inFront, const std::function<bool()>& shows,
                 Clock::time_point deadline) {
  Pasted pasted;
  const auto notPasted = [&pasted](const char* why) {
    pasted.outcome = Pasted::Outcome::kNotPasted;
    pasted.why = why;
    return pasted;
  };
  Keeper* found = TheLink().Get(deadline);
  if (found == nullptr) return notPasted("no-x11");
  Keeper& k = *found;
  if (!k.xtest) return notPasted("no-xtest");
  TakeEvents(k);
  PasteKeys keys;
  if (!FindPasteKeys(k, deadline, &keys)) return notPasted("clipboard-access");
  if (keys.control == 0 || keys.v == 0) return notPasted("no-paste-key");
  Snapshot snapshot;
  if (!TakeSnapshot(k, deadline, &snapshot)) return notPasted("clipboard-incomplete");
  if (!inFront()) {
    pasted.outcome = Pasted::Outcome::kFrontChanged;
    return pasted;
  }
  // A snapshot's own window served it: its value stays in `snapshot` while
  // the window serves the text.
  k.snapshot = Snapshot();
  k.serving = Keeper::Serving::kText;
  k.text = utf8;
  k.fetched = false;
  // The put-back has a second of its own past the deadline: the clipboard
  // lent is never left lent for want of time.
  const Clock::time_point putBackBy = std::max(deadline, Clock::now()) + kServerTimeout;
  if (!TakeClipboard(k, deadline)) {
    PutBack(k, std::move(snapshot), putBackBy);
    return notPasted("clipboard-access");
  }
  if (!SendPasteKeys(k, keys, putBackBy)) {
    PutBack(k, std::move(snapshot), putBackBy);
    return notPasted("clipboard-access");
  }
  // The text is served until the application shows it: it may ask more than
  // once (Chromium asks at every change of owner, and again for the paste).
  const Clock::time_point sent = Clock::now();
  const Clock::time_point fetchBy = std::min(deadline, sent + kFetchWait);
  const Clock::time_point showBy = std::min(deadline, sent + kShowWait);
  for (;;) {
    PumpUntil(k, std::min(showBy, Clock::now() + kShowPoll), [&] { return k.lost; });
    if (k.lost || k.broken) break;
    if (k.fetched && shows()) {
      pasted.shown = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    if ((!k.fetched && now >= fetchBy) || now >= showBy) break;
  }
  pasted.fetched = k.fetched;
  PutBack(k, std::move(snapshot), putBackBy);
  TakeEvents(k);
  pasted.outcome = Pasted::Outcome::kPasted;
  return pasted;
}

}  // namespace x11
}  // namespace linux_backend
}  // namespace selection
