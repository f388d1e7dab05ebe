// The X11 fallbacks against a real X server (Xvfb, started here) and a
// PRIMARY selection owned by this process (or a child) in each of the ways
// owners answer: UTF8_STRING, STRING only, incrementally (INCR), never.
#include "linux/x11.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace selection {
namespace linux_backend {
namespace x11 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

pid_t server = 0;  // Xvfb's pid, 0 when it could not be started

bool OnPath(const char* command) {
  return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Xvfb on a display it picks; DISPLAY names it.
class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!OnPath("Xvfb")) return;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    server = fork();
    if (server == 0) {
      close(pipeFds[0]);
      // Its notes on the displays it passes over are no test's output.
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 2);
      const std::string fd = std::to_string(pipeFds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (number.empty()) {
      server = 0;
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  // Asks the server to end, then ends it: Xvfb has been seen idle after its
  // SIGTERM, waiting on.
  void TearDown() override {
    if (server == 0) return;
    kill(server, SIGCONT);
    kill(server, SIGTERM);
    for (int waited = 0; waited < 200; ++waited) {
      if (waitpid(server, nullptr, WNOHANG) == server) return;
      usleep(10 * 1000);
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new XServer());

#define NEED_X_SERVER()                                                               \
  do {                                                                                \
    if (server == 0) {                                                                \
      if (const char* e2e = std::getenv("FRONTMOST_SELECTION_E2E"); e2e && !std::strcmp(e2e, "require")) { \
        FAIL() << "Xvfb is needed and could not be started";                          \
      }                                                                               \
      GTEST_SKIP() << "no Xvfb";                                                      \
    }                                                                                 \
  } while (0)

Deadline In(milliseconds time) { return Clock::now() + time; }

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// A client of this process that owns PRIMARY and answers conversions on a
// thread of its own, as `mode` says, with `text` (UTF-8, or Latin-1 bytes
// for kStringOnly).
class Owner {
 public:
  enum class Mode { kUtf8, kStringOnly, kIncr, kSilent };

  Owner(Mode mode, std::string text) : mode_(mode), text_(std::move(text)) {
    c_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    utf8_ = Atom(c_, "UTF8_STRING");
    incr_ = Atom(c_, "INCR");
    xcb_set_selection_owner(c_, window_, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
    std::free(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, XCB_ATOM_PRIMARY), nullptr));
    thread_ = std::thread([this] { Serve(); });
  }
  ~Owner() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }

  xcb_window_t window() const { return window_; }
  xcb_connection_t* connection() const { return c_; }
  void set_mode(Mode mode) { mode_ = mode; }

 private:
  void Serve() {
    pollfd socket = {xcb_get_file_descriptor(c_), POLLIN, 0};
    while (!stop_) {
      poll(&socket, 1, 10);
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        const uint8_t type = event->response_type & ~0x80;
        if (type == XCB_SELECTION_REQUEST) Answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        if (type == XCB_PROPERTY_NOTIFY) NextPart(*reinterpret_cast<xcb_property_notify_event_t*>(event));
        std::free(event);
      }
      xcb_flush(c_);
    }
  }

  void Answer(const xcb_selection_request_event_t& request) {
    if (mode_ == Mode::kSilent) return;
    xcb_atom_t property = request.property;
    const Mode mode = mode_;
    if (mode == Mode::kStringOnly ? request.target == XCB_ATOM_STRING : request.target == utf8_) {
      if (mode == Mode::kIncr) {
        // Parts follow as the requestor deletes the property.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t size = static_cast<uint32_t>(text_.size());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
        requestor_ = request.requestor;
        property_ = property;
        sent_ = 0;
      } else {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                            static_cast<uint32_t>(text_.size()), text_.data());
      }
    } else {
      property = XCB_NONE;
    }
    xcb_selection_notify_event_t notify = {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  }

  void NextPart(const xcb_property_notify_event_t& notify) {
    if (notify.window != requestor_ || notify.atom != property_ || notify.state != XCB_PROPERTY_DELETE) return;
    if (sent_ > text_.size()) return;  // done: the empty part was sent
    const size_t part = std::min<size_t>(kPart, text_.size() - sent_);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor_, property_, utf8_, 8, static_cast<uint32_t>(part),
                        text_.data() + sent_);
    sent_ += part == 0 ? 1 : part;
  }

  static constexpr size_t kPart = 64 * 1024;
  std::atomic<Mode> mode_;
  const std::string text_;
  xcb_connection_t* c_;
  xcb_window_t root_, window_;
  xcb_atom_t utf8_, incr_;
  xcb_window_t requestor_ = XCB_NONE;
  xcb_atom_t property_ = XCB_NONE;
  size_t sent_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An Owner in a child process, of a pid of its own; Answer() switches it to
// answering with UTF8_STRING.
class ChildOwner {
 public:
  ChildOwner(Owner::Mode mode, const std::string& text) {
    int ready[2], told[2];
    if (pipe(ready) != 0 || pipe(told) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(told[1]);
      {
        Owner owner(mode, text);
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(1);
        while (read(told[0], &c, 1) == 1) owner.set_mode(Owner::Mode::kUtf8);
      }
      _exit(0);
    }
    close(ready[1]);
    close(told[0]);
    tell_ = told[1];
    char c;
    if (read(ready[0], &c, 1) != 1) pid_ = -1;
    close(ready[0]);
  }
  ~ChildOwner() {
    close(tell_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }
  void Answer() {
    const char c = 1;
    EXPECT_EQ(write(tell_, &c, 1), 1);
  }

 private:
  pid_t pid_ = -1;
  int tell_ = -1;
};

TEST(X11Primary, ReadsWhatTheOwnerOffers) {
  NEED_X_SERVER();
  std::string big;
  for (int i = 0; big.size() < 1024 * 1024; ++i) big += "line " + std::to_string(i) + " — ✓\n";
  const struct {
    const char* name;
    Owner::Mode mode;
    std::string offered;
    std::string read;
  } cases[] = {
      {"UTF8_STRING", Owner::Mode::kUtf8, "Grüße, 世界 🌍", "Grüße, 世界 🌍"},
      {"STRING only (Latin-1)", Owner::Mode::kStringOnly, "Gr\xFC\xDF" "e", "Grüße"},
      {"1 MB in parts (INCR)", Owner::Mode::kIncr, big, big},
      {"invalid UTF-8 made valid", Owner::Mode::kUtf8, "ok \xFF end", "ok \xEF\xBF\xBD end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner(c.mode, c.offered);
    std::optional<std::string> text = PrimarySelectionOf(getpid(), In(milliseconds(2000)));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.read);
  }
}

TEST(X11Primary, NothingWhenTheOwnerIsAnotherProcessOrThereIsNone) {
  NEED_X_SERVER();
  {
    Owner owner(Owner::Mode::kUtf8, "not yours");
    EXPECT_EQ(PrimarySelectionOf(getpid() + 1, In(milliseconds(1000))), std::nullopt);
    EXPECT_EQ(PrimarySelectionOf(getpid(), In(milliseconds(1000))), "not yours");
  }
  // The owner's window is gone with its connection: PRIMARY has no owner.
  EXPECT_EQ(PrimarySelectionOf(getpid(), In(milliseconds(1000))), std::nullopt);
}

// Milliseconds `read` took, with what it read in `text`.
template <typename Read>
long long Timed(Read read, std::optional<std::string>* text) {
  const auto started = Clock::now();
  *text = read();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
}

TEST(X11Primary, AnOwnerThatNeverAnswersIsAskedOnceThenLeftAloneForLongerEachTime) {
  NEED_X_SERVER();
  ChildOwner owner(Owner::Mode::kSilent, "at last");
  ASSERT_GT(owner.pid(), 0);
  std::optional<std::string> text;
  const auto read = [&](milliseconds deadline) { return [&, deadline] { return PrimarySelectionOf(owner.pid(), In(deadline)); }; };
  // Asked: its answer is awaited for a second, not the call's whole deadline.
  const auto firstSilence = Clock::now();
  long long took = Timed(read(milliseconds(2000)), &text);
  EXPECT_EQ(text, std::nullopt);
  EXPECT_GE(took, 990);
  EXPECT_LT(took, 1300);
  // Left alone for a second: every call answers at once.
  while (Clock::now() - firstSilence < milliseconds(1900)) {
    took = Timed(read(milliseconds(2000)), &text);
    EXPECT_EQ(text, std::nullopt);
    EXPECT_LT(took, 100);
    std::this_thread::sleep_for(milliseconds(100));
  }
  // Asked again (for as long as the call's deadline, here), then left alone
  // for two seconds, also once it would answer.
  std::this_thread::sleep_for(milliseconds(300));
  const auto secondSilence = Clock::now();
  took = Timed(read(milliseconds(300)), &text);
  EXPECT_EQ(text, std::nullopt);
  EXPECT_GE(took, 290);
  owner.Answer();
  while (Clock::now() - secondSilence < milliseconds(1800)) {
    took = Timed(read(milliseconds(2000)), &text);
    EXPECT_EQ(text, std::nullopt);
    EXPECT_LT(took, 100);
    std::this_thread::sleep_for(milliseconds(100));
  }
  std::this_thread::sleep_for(secondSilence + milliseconds(2600) - Clock::now());
  EXPECT_EQ(PrimarySelectionOf(owner.pid(), In(milliseconds(2000))), "at last");
}

TEST(X11ActiveWindow, ThePidOfTheWindowTheWindowManagerNames) {
  NEED_X_SERVER();
  Owner client(Owner::Mode::kUtf8, "");
  xcb_connection_t* c = client.connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t active = Atom(c, "_NET_ACTIVE_WINDOW");
  const auto setActive = [&](xcb_window_t window) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: it is set
  };
  setActive(client.window());
  EXPECT_EQ(ActiveWindowPid(In(milliseconds(1000))), getpid());
  setActive(XCB_NONE);
  EXPECT_EQ(ActiveWindowPid(In(milliseconds(1000))), 0);
  setActive(client.window());
}

// Whether `context` calls the watch's callback (counted in `changes`)
// within `within`, dispatching it meanwhile.
bool Heard(GMainContext* context, const int& changes, milliseconds within = milliseconds(1000)) {
  const int before = changes;
  const auto until = Clock::now() + within;
  while (changes == before && Clock::now() < until) {
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(milliseconds(2));
  }
  return changes != before;
}

TEST(X11Watch, HearsPrimarysOwnerAndTheActiveWindowUntilStopped) {
  NEED_X_SERVER();
  GMainContext* context = g_main_context_new();
  int changes = 0;
  ActiveWindowPid(In(milliseconds(1000)));  // the connection is open
  Watch(context, [&] { ++changes; });
  {
    Owner client(Owner::Mode::kUtf8, "");
    EXPECT_TRUE(Heard(context, changes)) << "PRIMARY taken";
    xcb_connection_t* c = client.connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto setOnRoot = [&](const char* name, xcb_window_t value) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, Atom(c, name), XCB_ATOM_WINDOW, 32, 1, &value);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    setOnRoot("_NET_ACTIVE_WINDOW", client.window());
    EXPECT_TRUE(Heard(context, changes)) << "another active window";
    setOnRoot("_FRONTMOST_SELECTION_OTHER", client.window());
    EXPECT_FALSE(Heard(context, changes, milliseconds(200))) << "another property of the root window";
    // Taken again by the same window, as an application does for each new
    // selection; heard also when a call read the event first.
    xcb_set_selection_owner(c, client.window(), XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    EXPECT_EQ(PrimarySelectionOf(getpid(), In(milliseconds(1000))), "");
    EXPECT_TRUE(Heard(context, changes)) << "PRIMARY taken again";
  }
  EXPECT_TRUE(Heard(context, changes)) << "PRIMARY's owner gone";
  StopWatching();
  {
    Owner client(Owner::Mode::kUtf8, "");
    EXPECT_FALSE(Heard(context, changes, milliseconds(200))) << "after StopWatching";
  }
  EXPECT_FALSE(g_main_context_pending(context));
  g_main_context_unref(context);
}

// Last: it stops the server for a while.
TEST(X11ActiveWindow, AHungServerCostsEachCallItsDeadlineAndIsReadAgainOnceItAnswers) {
  NEED_X_SERVER();
  Owner client(Owner::Mode::kUtf8, "mine");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(client.connection())).data->root;
  const xcb_atom_t active = Atom(client.connection(), "_NET_ACTIVE_WINDOW");
  const xcb_window_t window = client.window();
  xcb_change_property(client.connection(), XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &window);
  std::free(xcb_get_input_focus_reply(client.connection(), xcb_get_input_focus(client.connection()), nullptr));
  ASSERT_EQ(ActiveWindowPid(In(milliseconds(1000))), getpid());
  ASSERT_EQ(PrimarySelectionOf(getpid(), In(milliseconds(1000))), "mine");

  kill(server, SIGSTOP);
  // What it told is kept: no request is made.
  auto started = Clock::now();
  EXPECT_EQ(ActiveWindowPid(In(milliseconds(200))), getpid());
  EXPECT_LT(Clock::now() - started, milliseconds(50));
  // A conversion waits for the server on the open connection, then for
  // connecting again, then for that connection still being made, each call
  // until its deadline.
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    started = Clock::now();
    EXPECT_EQ(PrimarySelectionOf(getpid(), In(milliseconds(200))), std::nullopt);
    EXPECT_LT(Clock::now() - started, milliseconds(300));
  }
  // Connecting has taken half a second: calls no longer wait for it.
  std::this_thread::sleep_for(milliseconds(300));
  started = Clock::now();
  EXPECT_EQ(PrimarySelectionOf(getpid(), In(milliseconds(1000))), std::nullopt);
  EXPECT_LT(Clock::now() - started, milliseconds(50));
  kill(server, SIGCONT);
  // Read again as soon as the server answers: its silence was not the owner's.
  const auto resumed = Clock::now();
  std::optional<std::string> text;
  while (text != "mine" && Clock::now() - resumed < milliseconds(5000)) {
    text = PrimarySelectionOf(getpid(), In(milliseconds(500)));
    if (text != "mine") std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(text, "mine");
  EXPECT_LT(Clock::now() - resumed, milliseconds(300));
  EXPECT_EQ(ActiveWindowPid(In(milliseconds(1000))), getpid());
}

}  // namespace
}  // namespace x11
}  // namespace linux_backend
}  // namespace selection

