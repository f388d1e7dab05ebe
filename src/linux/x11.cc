// The X server's view of the front application and of the PRIMARY
// selection, over xcb. Connecting runs on a thread of its own (xcb connects
// and learns its extensions only by blocking), so that the calls wait for it
// no longer than their deadline; every request after that is awaited by
// polling the connection's socket until the deadline. The active window,
// PRIMARY's owner and their processes are kept from one call to the next
// until an event says they changed; the socket is a source of the backend's
// main context, which takes those events as they come (and passes them on
// while watched).
#include "linux/x11.h"

#include <glib.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "linux/primary_text.h"
#include "linux/quiet.h"
#include "linux/x_connection.h"

namespace selection {
namespace linux_backend {
namespace x11 {

namespace {

// The longest PRIMARY's owner is waited for (its answer to a conversion, or
// the next part of an incremental one), as long as an accessible
// application's answer.
constexpr std::chrono::milliseconds kOwnerTimeout{1000};
// The most PRIMARY's owner may send for one read (as one value or by
// parts): a longer selection is not read, and its owner is left alone for a
// while as one that does not answer.
constexpr size_t kLargestSelection = 8 * 1024 * 1024;
// An owner that has not answered by then may be waiting for a server that
// does not answer either: the server is asked.
constexpr std::chrono::milliseconds kProbeAfter{20};

// The X Resource extension's client library, loaded when first needed: a
// desktop with an X server has libxcb (through libX11), but not always
// libxcb-res. Without it no client's pid is known: the front process comes
// from _NET_WM_PID, and PRIMARY, whose owner cannot be told, is not read.
struct ResLibrary {
  xcb_extension_t* id = nullptr;
  decltype(&xcb_res_query_version) queryVersion = nullptr;
  decltype(&xcb_res_query_version_reply) queryVersionReply = nullptr;
  decltype(&xcb_res_query_client_ids) queryClientIds = nullptr;
  decltype(&xcb_res_query_client_ids_ids_iterator) idsIterator = nullptr;
  decltype(&xcb_res_client_id_value_next) valueNext = nullptr;
  decltype(&xcb_res_client_id_value_value) value = nullptr;
  decltype(&xcb_res_client_id_value_value_length) valueLength = nullptr;
};

// Null when libxcb-res.so.0 is not there; loaded once.
const ResLibrary* Res() {
  static const ResLibrary* const res = Load<ResLibrary>("libxcb-res.so.0", [](void* library, ResLibrary* found) {
    return Find(library, "xcb_res_id", &found->id) && Find(library, "xcb_res_query_version", &found->queryVersion) &&
           Find(library, "xcb_res_query_version_reply", &found->queryVersionReply) &&
           Find(library, "xcb_res_query_client_ids", &found->queryClientIds) &&
           Find(library, "xcb_res_query_client_ids_ids_iterator", &found->idsIterator) &&
           Find(library, "xcb_res_client_id_value_next", &found->valueNext) &&
           Find(library, "xcb_res_client_id_value_value", &found->value) &&
           Find(library, "xcb_res_client_id_value_value_length", &found->valueLength);
  });
  return res;
}

// The XFixes extension's client library, loaded when first needed like
// libxcb-res. Without it a change of PRIMARY's owner is not heard.
struct XfixesLibrary {
  xcb_extension_t* id = nullptr;
  decltype(&xcb_xfixes_query_version) queryVersion = nullptr;
  decltype(&xcb_xfixes_query_version_reply) queryVersionReply = nullptr;
  decltype(&xcb_xfixes_select_selection_input) selectSelectionInput = nullptr;
};

// Null when libxcb-xfixes.so.0 is not there; loaded once.
const XfixesLibrary* Xfixes() {
  static const XfixesLibrary* const xfixes =
      Load<XfixesLibrary>("libxcb-xfixes.so.0", [](void* library, XfixesLibrary* found) {
        return Find(library, "xcb_xfixes_id", &found->id) &&
               Find(library, "xcb_xfixes_query_version", &found->queryVersion) &&
               Find(library, "xcb_xfixes_query_version_reply", &found->queryVersionReply) &&
               Find(library, "xcb_xfixes_select_selection_input", &found->selectSelectionInput);
      });
  return xfixes;
}

// What the X server told of a window: which it is, and its client's pid.
struct Known {
  bool known = false;
  xcb_window_t window = XCB_NONE;
  int32_t pid = 0;  // 0: not known
};

// An open connection and what this module made or learned on it.
struct Display : Connection {
  explicit Display(xcb_connection_t* opened) : Connection(opened) {}

  xcb_window_t window = XCB_NONE;  // the requestor of selection conversions
  xcb_atom_t activeWindow = XCB_NONE;
  xcb_atom_t wmPid = XCB_NONE;
  xcb_atom_t utf8String = XCB_NONE;
  xcb_atom_t incr = XCB_NONE;
  xcb_atom_t property = XCB_NONE;  // where conversions are delivered
  bool clientIds = false;          // X Resource 1.2 or later: client pids
  bool xfixes = false;             // XFixes is there and its version agreed
  uint8_t selectionNotify = 0;     // the response type of XFixes' SelectionNotify
  bool changed = false;            // an event told of a change not yet passed on
  // Kept until an event tells of a change. The changes are counted, so that
  // an answer awaited while one came is not kept: it may be older.
  Known active;  // the window _NET_ACTIVE_WINDOW names
  uint64_t activeChanges = 0;
  Known owner;  // PRIMARY's owner: kept only with XFixes, which tells its changes
  uint64_t ownerChanges = 0;
};

// Asks for the events that Note looks for, for as long as the connection lives.
void SelectChanges(Display& display) {
  xcb_connection_t* c = display.connection;
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, display.root, XCB_CW_EVENT_MASK, &events);
  if (display.xfixes) {
    Xfixes()->selectSelectionInput(c, display.window, XCB_ATOM_PRIMARY,
                                   XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                       XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                       XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  }
  xcb_flush(c);
}

// Makes the window conversions are delivered to, and asks for its events.
void MakeRequestor(Display& display) {
  xcb_connection_t* c = display.connection;
  display.window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, display.window, display.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  SelectChanges(display);
}

// A transfer given up: its window goes, and with it whatever its owner
// still sends there (it fails to); later conversions go to a new one.
void RenewRequestor(Display& display) {
  xcb_destroy_window(display.connection, display.window);
  MakeRequestor(display);
}

// Opens the display `name` and prepares it, blocking as long as the server
// takes: on the connecting thread only. Null when it cannot.
std::unique_ptr<Display> Open(const std::string& name) {
  std::unique_ptr<Display> display = Connect<Display>(name);
  if (!display) return nullptr;
  xcb_connection_t* c = display->connection;
  const std::pair<const char*, xcb_atom_t*> atoms[] = {{"_NET_ACTIVE_WINDOW", &display->activeWindow},
                                                       {"_NET_WM_PID", &display->wmPid},
                                                       {"UTF8_STRING", &display->utf8String},
                                                       {"INCR", &display->incr},
                                                       {"_FRONTMOST_SELECTION_PRIMARY", &display->property}};
  if (!InternAtoms(c, atoms)) return nullptr;

  const ResLibrary* res = Res();
  const xcb_query_extension_reply_t* extension = res != nullptr ? xcb_get_extension_data(c, res->id) : nullptr;
  if (extension != nullptr && extension->present) {
    Reply<xcb_res_query_version_reply_t> version(res->queryVersionReply(c, res->queryVersion(c, 1, 2), nullptr));
    display->clientIds =
        version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
  }

  // XFixes answers nothing else until its version is agreed.
  const XfixesLibrary* xfixes = Xfixes();
  extension = xfixes != nullptr ? xcb_get_extension_data(c, xfixes->id) : nullptr;
  if (extension != nullptr && extension->present) {
    Reply<xcb_xfixes_query_version_reply_t> version(
        xfixes->queryVersionReply(c, xfixes->queryVersion(c, 1, 0), nullptr));
    display->xfixes = version && version->major_version >= 1;
    display->selectionNotify = extension->first_event + XCB_XFIXES_SELECTION_NOTIFY;
  }

  if (!MakeWindow(*display, &display->window)) return nullptr;
  SelectChanges(*display);
  return display;
}

// Notes what `event` tells: PRIMARY has a new owner (or the same window took
// it again), or the window manager names another active window.
void Note(Display& display, const xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & ~0x80;
  if (display.xfixes && type == display.selectionNotify) {
    auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != XCB_ATOM_PRIMARY) return;
    display.changed = true;
    const bool same = display.owner.known && notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                      notify->owner == display.owner.window;
    if (!same) {
      display.owner = Known();
      ++display.ownerChanges;
    }
  } else if (type == XCB_PROPERTY_NOTIFY) {
    auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->window != display.root || notify->atom != display.activeWindow) return;
    display.changed = true;
    display.active = Known();
    ++display.activeChanges;
  }
}

// Takes the events that came, noting what they tell: those already read
// from the socket, or (`read`) also those it has now. Never blocks.
void TakeEvents(Display& display, bool read) {
  while (xcb_generic_event_t* event =
             read ? xcb_poll_for_event(display.connection) : xcb_poll_for_queued_event(display.connection)) {
    Note(display, event);
    std::free(event);
  }
}

// The connection's socket as a source of a main context: it takes the events
// as they come (also those read while a call awaited its reply), and while
// watched calls `changed` when one told of a change. It reads without blocking.
struct WatchSource {
  GSource source;
  Display* display;
  gpointer socket;
  const std::function<void()>* changed;  // empty while not watched
};

// Whether a change is to be passed on; one that nobody watches for is dropped.
bool Pending(WatchSource* watch) {
  if (!*watch->changed) watch->display->changed = false;
  return watch->display->changed;
}

gboolean WatchPrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  auto* watch = reinterpret_cast<WatchSource*>(source);
  TakeEvents(*watch->display, false);
  return Pending(watch);
}

gboolean WatchCheck(GSource* source) { return Pending(reinterpret_cast<WatchSource*>(source)); }

// Also called when the socket is readable and no event told of a change yet
// (a source with a file descriptor is dispatched whenever that is ready).
gboolean WatchDispatch(GSource* source, GSourceFunc, gpointer) {
  auto* watch = reinterpret_cast<WatchSource*>(source);
  Display& display = *watch->display;
  if (g_source_query_unix_fd(source, watch->socket) != 0) {
    TakeEvents(display, true);
    // A connection that broke is closed at the next call, and another is
    // opened then; the front application may have gone.
    if (xcb_connection_has_error(display.connection)) display.broken = display.changed = true;
  }
  if (Pending(watch)) {
    display.changed = false;
    (*watch->changed)();
  }
  return display.broken ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

GSourceFuncs kWatchFuncs = {WatchPrepare, WatchCheck, WatchDispatch, nullptr, nullptr, nullptr};

// The connection the functions use: opened when first needed, closed when
// it breaks or a request missed its deadline (its late answers would be
// mistaken for later ones), opened again when next needed. Its socket is a
// source of the watching context, else of the one of the thread that made
// the first call (the backend thread's), if that thread has one.
class Link {
 public:
  Display* Get(Deadline deadline) {
    if (!homeKnown_) {
      homeKnown_ = true;
      home_ = g_main_context_get_thread_default();
      if (home_ != nullptr) g_main_context_ref(home_);
    }
    if (display_ && (display_->broken || xcb_connection_has_error(display_->connection))) {
      Detach();
      display_.reset();
    }
    if (display_) return display_.get();
    display_ = opening_.Get(deadline, Open);
    if (display_) Attach();
    return display_.get();
  }

  void Watch(GMainContext* context, std::function<void()> changed) {
    Detach();
    context_ = context;
    changed_ = std::move(changed);
    if (display_ && !display_->broken) Attach();
  }

  void StopWatching() {
    Detach();
    context_ = nullptr;
    changed_ = nullptr;
    if (display_ && !display_->broken) Attach();
  }

 private:
  void Attach() {
    GMainContext* context = context_ != nullptr ? context_ : home_;
    if (context == nullptr) return;
    display_->changed = false;
    source_ = g_source_new(&kWatchFuncs, sizeof(WatchSource));
    auto* watch = reinterpret_cast<WatchSource*>(source_);
    watch->display = display_.get();
    watch->changed = &changed_;
    watch->socket = g_source_add_unix_fd(source_, xcb_get_file_descriptor(display_->connection),
                                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_attach(source_, context);
  }

  void Detach() {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

  std::unique_ptr<Display> display_;
  Opening<Display> opening_;
  bool homeKnown_ = false;
  GMainContext* home_ = nullptr;     // the first caller's thread's context
  GMainContext* context_ = nullptr;  // while watched
  std::function<void()> changed_;
  GSource* source_ = nullptr;  // display_'s socket
};

Link& TheLink() {
  static Link* link = new Link();
  return *link;
}

// The first event that `wanted` accepts, noting the others; null when none
// came by `until` (`last` as for WaitReadable).
template <typename Wanted>
Reply<xcb_generic_event_t> AwaitEvent(Display& display, Clock::time_point until, Wanted wanted, bool last = true) {
  return AwaitEvent(display, until, wanted, [&](const xcb_generic_event_t* event) { Note(display, event); }, last);
}

unsigned int AskProperty(Display& display, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                         uint32_t longs, bool remove) {
  return xcb_get_property(display.connection, remove, window, property, type, 0, longs).sequence;
}

Reply<xcb_get_property_reply_t> GetProperty(Display& display, xcb_window_t window, xcb_atom_t property,
                                            xcb_atom_t type, uint32_t longs, bool remove, Deadline deadline) {
  return Await<xcb_get_property_reply_t>(display, AskProperty(display, window, property, type, longs, remove),
                                         deadline);
}

// The value of a 32-bit property of one item at least; 0 when it has none.
uint32_t First32(const xcb_get_property_reply_t* property) {
  if (property == nullptr || property->format != 32 || xcb_get_property_value_length(property) < 4) return 0;
  return *static_cast<const uint32_t*>(xcb_get_property_value(property));
}

// What a client-id query asks about, one entry each: a window's client and
// which of its ids (xcb's type of the query's last parameter).
template <typename Query>
struct AskedIdOf;
template <typename Reply, typename Connection, typename Count, typename Asked>
struct AskedIdOf<Reply (*)(Connection, Count, const Asked*)> {
  using type = Asked;
};
using AskedId = AskedIdOf<decltype(&xcb_res_query_client_ids)>::type;

// The pid a client-id query's answer gives; 0 when it gives none.
int32_t ClientPid(const xcb_res_query_client_ids_reply_t* ids) {
  if (ids == nullptr) return 0;
  const ResLibrary* res = Res();
  for (auto it = res->idsIterator(ids); it.rem > 0; res->valueNext(&it)) {
    // Each answer: the id it is (as asked), then the length of its value.
    [[maybe_unused]] const auto& [id, length] = *it.data;
    if ((id.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 && res->valueLength(it.data) >= 1) {
      return static_cast<int32_t>(*res->value(it.data));
    }
  }
  return 0;
}

// The pid of the client that created `window`, by the X Resource extension,
// else (`wmPid`) by the window's _NET_WM_PID, both asked at once; 0 when
// neither says.
int32_t WindowPid(Display& display, xcb_window_t window, bool wmPid, Deadline deadline) {
  unsigned int ids = 0;
  unsigned int property = 0;
  if (display.clientIds) {
    const AskedId asked = {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    ids = Res()->queryClientIds(display.connection, 1, &asked).sequence;
  }
  if (wmPid) property = AskProperty(display, window, display.wmPid, XCB_ATOM_CARDINAL, 1, false);
  int32_t pid = 0;
  if (display.clientIds) pid = ClientPid(Await<xcb_res_query_client_ids_reply_t>(display, ids, deadline).get());
  if (wmPid) {
    Reply<xcb_get_property_reply_t> value = Await<xcb_get_property_reply_t>(display, property, deadline);
    if (pid == 0) pid = static_cast<int32_t>(First32(value.get()));
  }
  return pid;
}

// How asking PRIMARY's owner went.
enum class Converted {
  kText,     // it gave its text
  kRefused,  // it said it has none of that type, or gave something that is no text
  kSilent,   // it did not answer in time, or sent more than a read takes
  kFailed,   // the X server did not answer in time
};

// The time PRIMARY's owner is given for its next answer.
Clock::time_point OwnerUntil(Deadline deadline) { return std::min<Clock::time_point>(deadline, Clock::now() + kOwnerTimeout); }

// Whether a converted value is text: 8-bit UTF8_STRING or STRING (Latin-1),
// not an ATOM, an INTEGER or any other type an owner may answer with.
bool IsText(const Display& display, const xcb_get_property_reply_t* value) {
  return value->format == 8 && (value->type == display.utf8String || value->type == XCB_ATOM_STRING);
}

// Reads our property, deleting it, when its value is at most `room` bytes
// long: `overran` when it is longer (nothing of it is kept).
Reply<xcb_get_property_reply_t> TakeProperty(Display& display, size_t room, Deadline deadline, bool* overran) {
  return TakeProperty(display, display.window, display.property, room, deadline, overran);
}

// The selection converted into our property, read and deleted, as text of
// `*type`; by parts when the owner sends it incrementally (INCR). The whole
// transfer takes at most kOwnerTimeout and kLargestSelection bytes: an
// owner that sends more, or for longer, is treated as one that does not
// answer (and so left alone for a while).
Converted TakeConverted(Display& display, Deadline deadline, std::string* text, xcb_atom_t* type) {
  const Clock::time_point until = OwnerUntil(deadline);
  bool overran = false;
  Reply<xcb_get_property_reply_t> value = TakeProperty(display, kLargestSelection, deadline, &overran);
  if (!value) return Converted::kFailed;
  // Told it was converted into a property that is not there: refused.
  if (value->type == XCB_NONE) return Converted::kRefused;
  if (value->type != display.incr) {
    if (!IsText(display, value.get())) return Converted::kRefused;
    if (overran) return Converted::kSilent;
    *type = value->type;
    *text = Bytes(value.get());
    return Converted::kText;
  }
  // Deleting the INCR property asked for the first part; each part comes as a
  // new value of the property, and an empty one ends it.
  text->clear();
  *type = XCB_NONE;
  for (;;) {
    Reply<xcb_generic_event_t> event = AwaitEvent(display, until, [&](xcb_generic_event_t* e) {
      if ((e->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
      return notify->window == display.window && notify->atom == display.property &&
             notify->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!event) {
      if (!display.broken) RenewRequestor(display);
      return Converted::kSilent;
    }
    Reply<xcb_get_property_reply_t> part = TakeProperty(display, kLargestSelection - text->size(), deadline, &overran);
    if (!part) return Converted::kFailed;
    // Taken already (one read took two parts' news): the next part is awaited.
    if (part->type == XCB_NONE) continue;
    if (xcb_get_property_value_length(part.get()) <= 0 && part->bytes_after == 0) {
      return *type == XCB_NONE && !text->empty() ? Converted::kRefused : Converted::kText;
    }
    if (!IsText(display, part.get()) || (*type != XCB_NONE && part->type != *type)) return Converted::kRefused;
    if (overran) {
      RenewRequestor(display);
      return Converted::kSilent;
    }
    *type = part->type;
    *text += Bytes(part.get());
  }
}

// What the owner's answer to a conversion (`notified`) gives.
Converted Answered(Display& display, const xcb_generic_event_t* notified, Deadline deadline, std::string* text,
                   xcb_atom_t* type) {
  if (reinterpret_cast<const xcb_selection_notify_event_t*>(notified)->property == XCB_NONE) {
    return Converted::kRefused;
  }
  return TakeConverted(display, deadline, text, type);
}

// Asks PRIMARY's owner for its text as `target` and takes it (as it is),
// with the type it came as.
Converted Convert(Display& display, xcb_atom_t target, Deadline deadline, std::string* text, xcb_atom_t* type) {
  // Events of earlier conversions are passed over.
  TakeEvents(display, true);
  xcb_connection_t* c = display.connection;
  xcb_convert_selection(c, display.window, XCB_ATOM_PRIMARY, target, display.property, XCB_CURRENT_TIME);
  const auto answers = [&](xcb_generic_event_t* e) {
    if ((e->response_type & ~0x80) != XCB_SELECTION_NOTIFY) return false;
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(e);
    return notify->requestor == display.window && notify->selection == XCB_ATOM_PRIMARY;
  };
  const Clock::time_point until = OwnerUntil(deadline);
  Reply<xcb_generic_event_t> notified =
      AwaitEvent(display, std::min<Clock::time_point>(until, Clock::now() + kProbeAfter), answers, false);
  if (notified) return Answered(display, notified.get(), deadline, text, type);
  if (display.broken) return Converted::kFailed;
  // An owner that is slow to answer: the server is asked something it
  // answers itself, and without that answer either the owner is not to blame.
  const unsigned int probe = xcb_get_input_focus(c).sequence;
  notified = AwaitEvent(display, until, answers);
  if (!notified) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const bool answered = xcb_poll_for_reply(c, probe, &reply, &error) != 0 && reply != nullptr;
    std::free(reply);
    std::free(error);
    return answered ? Converted::kSilent : Converted::kFailed;
  }
  xcb_discard_reply(c, probe);
  return Answered(display, notified.get(), deadline, text, type);
}

// PRIMARY's owner and its client's pid, as kept, else asked (and kept when
// XFixes will tell its change and none came meanwhile).
std::optional<Known> PrimaryOwner(Display& display, Deadline deadline) {
  const uint64_t changes = display.ownerChanges;
  Known owner = display.owner;
  if (!owner.known) {
    Reply<xcb_get_selection_owner_reply_t> reply = Await<xcb_get_selection_owner_reply_t>(
        display, xcb_get_selection_owner(display.connection, XCB_ATOM_PRIMARY).sequence, deadline);
    if (!reply) return std::nullopt;
    owner = Known{true, reply->owner, 0};
  }
  if (owner.window != XCB_NONE && owner.pid == 0) owner.pid = WindowPid(display, owner.window, false, deadline);
  TakeEvents(display, false);
  if (display.xfixes && !display.broken && display.ownerChanges == changes) display.owner = owner;
  return owner;
}

// The processes whose PRIMARY owner did not answer: asked once, then left
// alone for a while. By process, since the X server gives a client's id
// again to the next client.
QuietPeriods<int32_t>& SilentOwners() {
  static auto* silent = new QuietPeriods<int32_t>();
  return *silent;
}

}  // namespace

void Watch(GMainContext* context, std::function<void()> changed) { TheLink().Watch(context, std::move(changed)); }

void StopWatching() { TheLink().StopWatching(); }

int32_t ActiveWindowPid(Deadline deadline) {
  Display* display = TheLink().Get(deadline);
  if (display == nullptr) return 0;
  TakeEvents(*display, true);
  if (display->active.known) return display->active.pid;
  const uint64_t changes = display->activeChanges;
  Reply<xcb_get_property_reply_t> active =
      GetProperty(*display, display->root, display->activeWindow, XCB_ATOM_WINDOW, 1, false, deadline);
  if (!active) return 0;
  Known found{true, First32(active.get()), 0};
  if (found.window != XCB_NONE) found.pid = WindowPid(*display, found.window, true, deadline);
  TakeEvents(*display, false);
  // A window whose process is not told yet is asked about again.
  if (!display->broken && display->activeChanges == changes && (found.window == XCB_NONE || found.pid != 0)) {
    display->active = found;
  }
  return found.pid;
}

int32_t FocusedWindowPid(Deadline deadline) {
  Display* display = TheLink().Get(deadline);
  if (display == nullptr || !display->clientIds) return 0;
  xcb_connection_t* c = display->connection;
  Reply<xcb_get_input_focus_reply_t> focus =
      Await<xcb_get_input_focus_reply_t>(*display, xcb_get_input_focus(c).sequence, deadline);
  if (!focus || focus->focus == XCB_NONE) return 0;
  xcb_window_t window = focus->focus;
  // Focus that follows the pointer: the top-level window under it.
  if (window == XCB_INPUT_FOCUS_POINTER_ROOT) {
    Reply<xcb_query_pointer_reply_t> pointer =
        Await<xcb_query_pointer_reply_t>(*display, xcb_query_pointer(c, display->root).sequence, deadline);
    if (!pointer || !pointer->same_screen) return 0;
    window = pointer->child;
  }
  if (window == XCB_NONE || window == display->root) return 0;
  return WindowPid(*display, window, false, deadline);
}

std::optional<std::pair<int32_t, int32_t>> PointerPosition(Deadline deadline) {
  Display* display = TheLink().Get(deadline);
  if (display == nullptr) return std::nullopt;
  Reply<xcb_query_pointer_reply_t> pointer = Await<xcb_query_pointer_reply_t>(
      *display, xcb_query_pointer(display->connection, display->root).sequence, deadline);
  if (!pointer || !pointer->same_screen) return std::nullopt;
  return std::make_pair(static_cast<int32_t>(pointer->root_x), static_cast<int32_t>(pointer->root_y));
}

std::optional<std::string> PrimarySelectionOf(int32_t pid, Deadline deadline) {
  Display* display = TheLink().Get(deadline);
  if (display == nullptr || pid <= 0) return std::nullopt;
  // When PRIMARY changed owner while its owner was asked, the answer may be
  // the new owner's: that one is asked about again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TakeEvents(*display, true);
    std::optional<Known> owner = PrimaryOwner(*display, deadline);
    if (!owner || owner->window == XCB_NONE || owner->pid != pid) return std::nullopt;
    if (!SilentOwners().MayAsk(pid)) return std::nullopt;
    const uint64_t changes = display->ownerChanges;
    std::string bytes;
    xcb_atom_t type = XCB_NONE;
    Converted outcome = Converted::kRefused;
    for (xcb_atom_t offered : {display->utf8String, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
      outcome = Convert(*display, offered, deadline, &bytes, &type);
      if (outcome != Converted::kRefused) break;
    }
    if (outcome == Converted::kFailed) return std::nullopt;
    if (outcome == Converted::kSilent) {
      SilentOwners().Silent(pid);
      return std::nullopt;
    }
    SilentOwners().Answered(pid);
    TakeEvents(*display, false);
    if (display->ownerChanges != changes) continue;
    if (outcome == Converted::kRefused) return std::nullopt;
    return type == XCB_ATOM_STRING ? FromLatin1(bytes) : ValidUtf8(bytes);
  }
  return std::nullopt;
}

std::optional<Deadline> OwnerLeftAloneUntil(int32_t pid) {
  if (SilentOwners().MayAsk(pid)) return std::nullopt;
  return SilentOwners().Until(pid);
}

}  // namespace x11
}  // namespace linux_backend
}  // namespace selection
