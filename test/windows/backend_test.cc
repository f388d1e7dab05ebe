// The Windows backend's logic over the scripted platform layer (standin.cc):
// which control is read and how, what is never read, and how its answers and
// failures come out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend.h"
#include "standin.h"

namespace {

using selection::RuntimeException;
using selection::impl::GetSelection;
using selection::impl::Selection;

constexpr selection::windows::Window kFront = 1;
constexpr selection::windows::Window kFocus = 2;
constexpr uint32_t kPid = 4242;
constexpr uint32_t kThread = 7;

class WindowsBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    standin::Desktop& desktop = standin::Current();
    desktop.foreground = kFront;
    desktop.windows[kFront] = standin::Window{kPid, kThread, u"Notepad"};
    desktop.images[kPid] = u"C:\\Windows\\notepad.exe";
  }

  // The front window's focused control.
  standin::Window& Focus(std::u16string className, std::u16string text, uint32_t start, uint32_t end,
                         selection::windows::Window window = kFocus) {
    standin::Current().focus[kThread] = window;
    standin::Window& focus = standin::Current().windows[window];
    focus = standin::Window{kPid, kThread, std::move(className)};
    focus.text = std::move(text);
    focus.start = start;
    focus.end = end;
    return focus;
  }

  static std::string Failure() {
    try {
      GetSelection();
    } catch (const RuntimeException& exception) {
      return exception.what();
    }
    return "resolved";
  }

  static bool Called(const std::string& call) {
    const std::vector<std::string>& calls = standin::Current().calls;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

struct TextCase {
  const char16_t* className;
  const char16_t* text;
  uint32_t start;
  uint32_t end;
  const char* selected;
};

TEST_F(WindowsBackendTest, SelectedTextCountsLineBreaksAsEachControlDoes) {
  const TextCase cases[] = {
      {u"Edit", u"Hello, world", 7, 12, "world"},
      {u"EDIT", u"Hello, world", 12, 7, "world"},         // a selection made backwards
      {u"edit", u"Hello", 2, 2, ""},                        // a caret, no selection
      {u"Edit", u"one\r\ntwo", 2, 6, "e\r\nt"},             // EDIT: "\r\n" is two positions
      {u"RichEdit", u"one\r\ntwo", 2, 6, "e\r\nt"},         // RichEdit 1.0 as EDIT
      {u"RichEdit20W", u"one\r\ntwo\r\nsix", 2, 9, "e\r\ntwo\r\ns"},  // one position per break
      {u"RICHEDIT50W", u"a\r\n\r\nb", 0, 4, "a\r\n\r\nb"},
      {u"RichEdit20A", u"a\rb", 0, 3, "a\rb"},              // a lone \r is one position too
      {u"RICHEDIT60W", u"tail", 2, 99, "il"},               // past the end: to the end
      {u"Edit", u"x\U0001F600y", 1, 3, "\xF0\x9F\x98\x80"},  // UTF-16 positions, a pair whole
      {u"Edit", u"x\U0001F600y", 1, 2, "\xEF\xBF\xBD"},      // half a pair: U+FFFD
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.selected));
    Focus(c.className, c.text, c.start, c.end);
    const Selection selection = GetSelection();
    EXPECT_EQ(selection.text, c.selected);
    EXPECT_TRUE(selection.editable);
    ASSERT_TRUE(selection.application.has_value());
    EXPECT_EQ(selection.application->pid, static_cast<int32_t>(kPid));
    EXPECT_EQ(selection.application->name, "notepad.exe");
    EXPECT_FALSE(selection.application->bundleIdentifier.has_value());
  }
}

TEST_F(WindowsBackendTest, ReadOnlyControlsAreNotEditable) {
  Focus(u"Edit", u"fixed", 0, 5).style = selection::windows::kStyleReadOnly;
  const Selection selection = GetSelection();
  EXPECT_EQ(selection.text, "fixed");
  EXPECT_FALSE(selection.editable);
}

TEST_F(WindowsBackendTest, APasswordIsNeverRead) {
  const std::string failure = "no valid selection, pid:" + std::to_string(kPid);
  struct PasswordCase {
    const char16_t* className;
    uint32_t style;
    std::optional<uint32_t> passwordChar;
  } cases[] = {
      {u"Edit", selection::windows::kStylePassword, 0},
      {u"Edit", 0, uint32_t{'*'}},        // EM_SETPASSWORDCHAR after creation
      {u"Edit", 0, std::nullopt},         // does not say
      {u"RichEdit20W", selection::windows::kStylePassword, 0},
      {u"RichEdit20W", 0, uint32_t{'*'}},  // Rich Edit 2.0 and later take EM_SETPASSWORDCHAR
      {u"RICHEDIT50W", 0, std::nullopt},
  };
  selection::windows::Window field = 100;  // a window of its own each
  for (const PasswordCase& c : cases) {
    SetUp();
    standin::Window& control = Focus(c.className, u"secret", 0, 6, ++field);
    control.style = c.style;
    control.passwordChar = c.passwordChar;
    EXPECT_EQ(Failure(), failure);
    EXPECT_FALSE(Called("WindowText " + std::to_string(field)));
    EXPECT_FALSE(Called("SelectionRange " + std::to_string(field)));
  }
}

// An EDIT is asked for its password character once while it says it shows
// none: masking it later sets ES_PASSWORD, which every read asks. A RichEdit
// is asked on every read, and an EDIT that does not answer, or shows one, is
// asked again.
TEST_F(WindowsBackendTest, ThePasswordCharacterOfAnEditIsAskedOnce) {
  const auto asked = [](selection::windows::Window window) {
    const std::vector<std::string>& calls = standin::Current().calls;
    return std::count(calls.begin(), calls.end(), "PasswordChar " + std::to_string(window));
  };
  struct Case {
    const char16_t* className;
    std::optional<uint32_t> passwordChar;
    long asked;  // of three reads
  } cases[] = {
      {u"Edit", 0, 1},
      {u"RichEdit20W", 0, 3},
      {u"RichEdit", 0, 3},  // RichEdit 1.0, which counts as EDIT does but is not one
      {u"Edit", std::nullopt, 3},
      {u"Edit", uint32_t{'*'}, 3},
  };
  // Windows no earlier read has seen, however the tests run.
  static selection::windows::Window unseen = 1000;
  const selection::windows::Window first = unseen + 1;
  for (const Case& c : cases) {
    const selection::windows::Window window = ++unseen;
    SCOPED_TRACE(std::to_string(window));
    Focus(c.className, u"text", 0, 4, window).passwordChar = c.passwordChar;
    for (int i = 0; i < 3; ++i) Failure();
    EXPECT_EQ(asked(window), c.asked);
  }
  // Masked later: its style says so, and nothing is read.
  Focus(u"Edit", u"text", 0, 4, first).style = selection::windows::kStylePassword;
  standin::Current().calls.clear();
  EXPECT_EQ(Failure(), "no valid selection, pid:" + std::to_string(kPid));
  EXPECT_FALSE(Called("WindowText " + std::to_string(first)));
  // The same window value in another process is another control.
  Focus(u"Edit", u"text", 0, 4, first).pid = kPid + 1;
  standin::Current().windows[kFront].pid = kPid + 1;
  standin::Current().images[kPid + 1] = u"other.exe";
  standin::Current().calls.clear();
  EXPECT_EQ(GetSelection().text, "text");
  EXPECT_EQ(asked(first), 1);
}

TEST_F(WindowsBackendTest, FailuresNameTheFrontProcess) {
  const std::string failure = "no valid selection, pid:" + std::to_string(kPid);
  EXPECT_EQ(Failure(), failure);  // nothing focused
  Focus(u"Button", u"Push", 0, 4);
  EXPECT_EQ(Failure(), failure);  // not a text control
  EXPECT_FALSE(Called("WindowText 2"));
  Focus(u"Edit", u"text", 0, 4).answersSelection = false;
  EXPECT_EQ(Failure(), failure);  // hung, or gone
  Focus(u"Edit", u"text", 0, 4).text = std::nullopt;
  EXPECT_EQ(Failure(), failure);
}

TEST_F(WindowsBackendTest, NothingInFront) {
  standin::Current().foreground = 0;
  EXPECT_EQ(Failure(), "no front process");
  EXPECT_EQ(selection::impl::GetFrontProcessID(), 0);
  EXPECT_EQ(selection::impl::GetFrontApplicationName(), "");
  EXPECT_EQ(selection::impl::GetFrontApplicationPosition(), "0,0");
  standin::Current().foreground = 99;  // a window that is gone
  EXPECT_EQ(Failure(), "no front process");
}

TEST_F(WindowsBackendTest, TheFrontApplication) {
  EXPECT_EQ(selection::impl::GetFrontProcessID(), static_cast<int32_t>(kPid));
  EXPECT_EQ(selection::impl::GetFrontApplicationPosition(), "1,1");
  const std::pair<const char16_t*, const char*> names[] = {
      {u"C:\\Program Files\\Editor\\Editor.exe", "Editor.exe"},
      {u"\\\\?\\C:/tools/t\u00e9l\u00e9.exe", "t\xC3\xA9l\xC3\xA9.exe"},
      {u"bare.exe", "bare.exe"},
  };
  uint32_t pid = 5000;
  for (const auto& [path, name] : names) {
    standin::Current().windows[kFront].pid = ++pid;
    standin::Current().images[pid] = path;
    EXPECT_EQ(selection::impl::GetFrontApplicationName(), name);
  }
  // A process whose image cannot be read: no name.
  standin::Current().windows[kFront].pid = 5100;
  Focus(u"Edit", u"abc", 0, 1).pid = 5100;
  const Selection selection = GetSelection();
  EXPECT_EQ(selection.text, "a");
  EXPECT_FALSE(selection.application->name.has_value());
  EXPECT_EQ(selection::impl::GetFrontApplicationPosition(), "0,0");
}

// A process's name is asked once, while a handle to it is kept (no other
// process gets its id meanwhile); a few processes are kept, those that ended
// let go when another is asked about; one that may not be waited for is
// asked each time.
TEST_F(WindowsBackendTest, TheProcessNameIsKeptWhileItsProcessIsKept) {
  const auto count = [](const std::string& call) {
    const std::vector<std::string>& calls = standin::Current().calls;
    return std::count(calls.begin(), calls.end(), call);
  };
  standin::Desktop& desktop = standin::Current();
  desktop.windows[kFront].pid = 6001;
  desktop.images[6001] = u"C:\\kept.exe";
  Focus(u"Edit", u"abc", 0, 1).pid = 6001;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetSelection().application->name, "kept.exe");
  EXPECT_EQ(selection::impl::GetFrontApplicationName(), "kept.exe");
  EXPECT_EQ(count("OpenProcessHandle 6001"), 1);
  EXPECT_EQ(count("ProcessImagePathOf 6001"), 1);
  EXPECT_EQ(count("ProcessEnded 6001"), 0);  // nothing asked of a kept process to name it
  EXPECT_FALSE(Called("ClassName 1"));       // not a frame host's window: its class is not asked
  EXPECT_EQ(selection::impl::GetFrontApplicationPosition(), "1,1");
  EXPECT_EQ(count("ProcessEnded 6001"), 1);  // its handle says it runs
  EXPECT_FALSE(Called("ProcessRuns 6001"));

  // It ends; another comes to the front: the first is let go.
  const int open = standin::OpenProcessHandles();
  desktop.images.erase(6001);
  desktop.windows[kFront].pid = 6002;
  desktop.images[6002] = u"C:\\next.exe";
  EXPECT_EQ(selection::impl::GetFrontApplicationName(), "next.exe");
  EXPECT_EQ(count("CloseProcess 6001"), 1);
  EXPECT_EQ(standin::OpenProcessHandles(), open);

  // Many processes in turn: a few handles at most.
  for (uint32_t pid = 7000; pid < 7040; ++pid) {
    desktop.windows[kFront].pid = pid;
    desktop.images[pid] = u"many.exe";
    EXPECT_EQ(selection::impl::GetFrontApplicationName(), "many.exe");
  }
  EXPECT_LE(standin::OpenProcessHandles(), 8);

  // One that may not be opened to be waited for: its name each time.
  desktop.windows[kFront].pid = 6003;
  desktop.images[6003] = u"guarded.exe";
  desktop.unwaitable.insert(6003);
  desktop.calls.clear();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(selection::impl::GetFrontApplicationName(), "guarded.exe");
  EXPECT_EQ(count("ProcessImagePath 6003"), 2);
}

TEST_F(WindowsBackendTest, ChecksWithoutAWindowsCounterpart) {
  EXPECT_TRUE(selection::impl::CheckAccessibilityPermissions(false));
  EXPECT_TRUE(selection::impl::CheckAccessibilityPermissions(true));
  EXPECT_EQ(selection::impl::CheckInputMonitoringPermissions(), "authorized");
  EXPECT_EQ(selection::impl::AskForInputMonitoringAccess(), "authorized");
  EXPECT_EQ(selection::impl::HasTextSelected(), "0");
  EXPECT_EQ(selection::impl::GetFrontApplicationCursorType(), "arrow");
  EXPECT_TRUE(standin::Current().calls.empty());
}

// A UWP application: ApplicationFrameHost's frame in front, the
// application's own CoreWindow inside it.
TEST_F(WindowsBackendTest, AUWPApplicationIsTheOneInsideItsFrame) {
  constexpr selection::windows::Window kFrame = 10;
  constexpr selection::windows::Window kCore = 11;
  constexpr uint32_t kHost = 600;
  constexpr uint32_t kApp = 601;
  standin::Desktop& desktop = standin::Current();
  desktop.foreground = kFrame;
  desktop.windows[kFrame] = standin::Window{kHost, 60, u"ApplicationFrameWindow"};
  desktop.windows[kFrame].children[u"Windows.UI.Core.CoreWindow"] = kCore;
  desktop.windows[kCore] = standin::Window{kApp, kThread, u"Windows.UI.Core.CoreWindow"};
  desktop.images[kHost] = u"C:\\Windows\\System32\\ApplicationFrameHost.exe";
  desktop.images[kApp] = u"C:\\Program Files\\WindowsApps\\Calculator\\CalculatorApp.exe";
  Focus(u"Edit", u"Hello, world", 7, 12).pid = kApp;
  EXPECT_EQ(selection::impl::GetFrontProcessID(), static_cast<int32_t>(kApp));
  EXPECT_EQ(selection::impl::GetFrontApplicationName(), "CalculatorApp.exe");
  const Selection selection = GetSelection();
  EXPECT_EQ(selection.text, "world");
  EXPECT_EQ(selection.application->pid, static_cast<int32_t>(kApp));
  // A frame without its application's window (suspended, or of the host's own): the host.
  desktop.windows[kFrame].children.clear();
  EXPECT_EQ(selection::impl::GetFrontProcessID(), static_cast<int32_t>(kHost));
  desktop.windows[kFrame].children[u"Windows.UI.Core.CoreWindow"] = kCore;
  desktop.windows[kCore].pid = kHost;
  EXPECT_EQ(selection::impl::GetFrontProcessID(), static_cast<int32_t>(kHost));
}

selection::impl::Reading ReadAround(int32_t before, int32_t after, bool bounds = false) {
  selection::impl::ReadOptions options;
  options.bounds = bounds;
  options.context = selection::impl::ContextRequest{before, after};
  options.caret = true;
  options.window = true;
  return selection::impl::Read(options);
}

// A classic control's context and caret come from the text and positions it
// gives (the caret at the selection's end, a zero-width line there); the
// window from the front window's title and frame.
TEST_F(WindowsBackendTest, TheContextCaretAndWindowOfAClassicControl) {
  using P = selection::windows::Point;
  struct Case {
    const char* what;
    const char16_t* className;
    const char16_t* text;
    uint32_t start, end;
    int32_t before, after;
    const char* context_before;
    const char* context_after;
    int64_t caret;
  } cases[] = {
      {"inside the text", u"Edit", u"Hello Grüße aus Köln", 6, 11, 6, 9, "Hello ", " aus Köln", 11},
      {"at the element's ends", u"Edit", u"Hello", 0, 5, 100, 100, "", "", 5},
      {"cut short", u"Edit", u"Hello Grüße aus Köln", 6, 11, 2, 4, "o ", " aus", 11},
      {"a caret", u"Edit", u"Hello world", 6, 6, 3, 3, "lo ", "wor", 6},
      {"an emoji split by a cut is left out", u"Edit", u"\U0001F600ab cd\U0001F600", 4, 5, 3, 3, "ab", "cd", 5},
      {"a RichEdit line break is one position", u"RichEdit20W", u"one\r\ntwo three", 4, 7, 5, 6, "one\r\n", " three", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin::Window& focus = Focus(c.className, c.text, c.start, c.end);
    focus.positions = {{c.end, P{30, 3}}};
    focus.area = selection::windows::Rect{0, 0, 200, 60};
    focus.origin = P{100, 200};
    const selection::impl::Reading reading = ReadAround(c.before, c.after);
    ASSERT_TRUE(reading.context.has_value());
    EXPECT_EQ(reading.context->before, c.context_before);
    EXPECT_EQ(reading.context->after, c.context_after);
    ASSERT_TRUE(reading.caret.has_value());
    EXPECT_EQ(reading.caret->offset, c.caret);
    ASSERT_TRUE(reading.caret->bounds.has_value());
    EXPECT_EQ(reading.caret->bounds->x, 130);
    EXPECT_EQ(reading.caret->bounds->y, 203);
    EXPECT_EQ(reading.caret->bounds->width, 0);
    EXPECT_GT(reading.caret->bounds->height, 0);
  }
  standin::Current().windows[kFront].title = u"Notes \u2014 Gr\u00fc\u00dfe.txt";
  standin::Current().windows[kFront].frame = selection::windows::Rect{40, 60, 840, 660};
  const selection::impl::Reading reading = ReadAround(0, 0);
  ASSERT_TRUE(reading.window.has_value());
  EXPECT_EQ(reading.window->title, "Notes \u2014 Gr\u00fc\u00dfe.txt");
  ASSERT_TRUE(reading.window->bounds.has_value());
  EXPECT_EQ(reading.window->bounds->x, 40);
  EXPECT_EQ(reading.window->bounds->width, 800);
  EXPECT_EQ(reading.window->bounds->height, 600);
  // A window without title, whose frame cannot be had.
  standin::Current().windows[kFront].title = u"";
  standin::Current().windows[kFront].frame = std::nullopt;
  const selection::impl::Reading untitled = ReadAround(0, 0);
  ASSERT_TRUE(untitled.window.has_value());
  EXPECT_FALSE(untitled.window->title.has_value());
  EXPECT_FALSE(untitled.window->bounds.has_value());
  // No position for the caret: its offset without bounds.
  standin::Current().windows[kFocus].positions.clear();
  const selection::impl::Reading unplaced = ReadAround(0, 0);
  ASSERT_TRUE(unplaced.caret.has_value());
  EXPECT_FALSE(unplaced.caret->bounds.has_value());
  // Not asked: not one request for them.
  standin::Current().calls.clear();
  selection::impl::ReadOptions plain;
  plain.bounds = false;
  const selection::impl::Reading none = selection::impl::Read(plain);
  EXPECT_FALSE(none.context || none.caret || none.window);
  EXPECT_FALSE(Called("CharPosition 2"));
  EXPECT_FALSE(Called("WindowTitle 1"));
  // A password field: nothing of it, its context least of all.
  Focus(u"Edit", u"secret", 0, 6).style = selection::windows::kStylePassword;
  EXPECT_THROW(ReadAround(10, 10), RuntimeException);
}

selection::impl::Reading ReadWithBounds() {
  selection::impl::ReadOptions options;
  options.timeout_ms = 2000;
  options.bounds = true;
  return selection::impl::Read(options);
}

// Bounds of a classic control's selection: from EM_POSFROMCHAR of both ends,
// a line high (from the next line, else the one before, else the text area's
// bottom), clipped to the text area, on screen.
TEST_F(WindowsBackendTest, TheBoundsOfAClassicControlsSelection) {
  using P = selection::windows::Point;
  struct Case {
    const char* what;
    uint32_t start, end;
    std::vector<uint32_t> lineStarts;
    std::map<uint32_t, P> positions;
    std::optional<selection::impl::Bounds> bounds;
  } cases[] = {
      {"one line", 7, 12, {0}, {{7, {42, 3}}, {12, {72, 3}}}, selection::impl::Bounds{142, 203, 30, 57}},
      {"to the end of the text", 7, 12, {0}, {{7, {42, 3}}, {11, {66, 3}}}, selection::impl::Bounds{142, 203, 24, 57}},
      {"a line with one below", 0, 3, {0, 5}, {{0, {2, 3}}, {3, {20, 3}}, {5, {2, 19}}},
       selection::impl::Bounds{102, 203, 18, 16}},
      {"over two lines", 2, 7, {0, 5, 10}, {{2, {14, 3}}, {7, {14, 19}}, {10, {2, 35}}},
       selection::impl::Bounds{100, 203, 200, 32}},
      {"the last of two lines", 6, 8, {0, 5}, {{0, {2, 3}}, {6, {8, 19}}, {8, {20, 19}}, {5, {2, 19}}},
       selection::impl::Bounds{108, 219, 12, 16}},
      {"no position for its start", 7, 12, {0}, {{12, {72, 3}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin::Window& focus = Focus(u"Edit", u"Hello, world\r\nsecond\r\nthird", c.start, c.end);
    focus.lineStarts = c.lineStarts;
    focus.positions = c.positions;
    focus.area = selection::windows::Rect{0, 0, 200, 60};
    focus.origin = P{100, 200};
    const selection::impl::Reading reading = ReadWithBounds();
    ASSERT_EQ(reading.bounds.has_value(), c.bounds.has_value());
    if (!c.bounds) continue;
    EXPECT_EQ(reading.bounds->x, c.bounds->x);
    EXPECT_EQ(reading.bounds->y, c.bounds->y);
    EXPECT_EQ(reading.bounds->width, c.bounds->width);
    EXPECT_EQ(reading.bounds->height, c.bounds->height);
  }
  // Not asked: not one message for them.
  standin::Current().calls.clear();
  selection::impl::ReadOptions options;
  options.bounds = false;
  EXPECT_FALSE(selection::impl::Read(options).bounds.has_value());
  EXPECT_FALSE(Called("CharPosition 2"));
  // A control that does not answer EM_GETRECT says nothing.
  standin::Current().windows[kFocus].area = std::nullopt;
  EXPECT_FALSE(ReadWithBounds().bounds.has_value());
}

selection::impl::Reading ReadCopying(selection::impl::CopyMode copy = selection::impl::CopyMode::kKeys) {
  selection::impl::ReadOptions options;
  options.timeout_ms = 500;
  options.copy = copy;
  return selection::impl::Read(options);
}

std::string ReadFailure(selection::impl::CopyMode copy = selection::impl::CopyMode::kKeys) {
  try {
    ReadCopying(copy);
  } catch (const RuntimeException& exception) {
    return exception.what();
  }
  return "resolved";
}

// Ctrl+C where nothing can be read, the clipboard put back format by format,
// byte for byte; never in a password field, never losing what it held.
TEST_F(WindowsBackendTest, TheCopyFallbackPutsTheClipboardBack) {
  const std::string failure = "no valid selection, pid:" + std::to_string(kPid);
  const std::vector<selection::windows::ClipboardFormat> held = {
      {13, std::string("k\0e\0p\0t\0\0\0", 10)}, {0xC123, std::string("\x89PNG\0\xff", 6)}};
  standin::Desktop& desktop = standin::Current();
  Focus(u"Button", u"Push", 0, 0);  // no text control
  desktop.clipboard = held;
  desktop.copies = u"copied";
  const selection::impl::Reading reading = ReadCopying();
  EXPECT_EQ(reading.selection.text, "copied");
  EXPECT_EQ(reading.source, "copy");
  EXPECT_FALSE(reading.bounds.has_value());
  EXPECT_EQ(reading.selection.application->name, "notepad.exe");
  EXPECT_EQ(desktop.clipboard.size(), held.size());
  for (size_t i = 0; i < held.size() && i < desktop.clipboard.size(); ++i) {
    EXPECT_EQ(desktop.clipboard[i].format, held[i].format);
    EXPECT_EQ(desktop.clipboard[i].bytes, held[i].bytes);
  }

  struct Case {
    const char* what;
    std::u16string className;
    uint32_t style;
    bool snapshotFails;
    std::optional<std::u16string> copies;
    selection::windows::Window frontAfter;
    selection::impl::CopyMode mode;
    std::string error;
    int keys;
    int restores;
  } cases[] = {
      {"a password field", u"Edit", selection::windows::kStylePassword, false, u"secret", 0,
       selection::impl::CopyMode::kKeys, failure, 0, 0},
      {"no copy asked", u"Button", 0, false, u"copied", 0, selection::impl::CopyMode::kNone, failure, 0, 0},
      {"the menu only, which Windows has not", u"Button", 0, false, u"copied", 0, selection::impl::CopyMode::kMenu,
       failure, 0, 0},
      {"a clipboard no snapshot keeps", u"Button", 0, true, u"copied", 0, selection::impl::CopyMode::kKeys,
       failure + "; not copied: clipboard-incomplete", 0, 0},
      // Waited for to the end of the read's time: the read timed out.
      {"a copy that never lands", u"Button", 0, false, std::nullopt, 0, selection::impl::CopyMode::kKeys,
       "read timed out after 500 ms, pid:" + std::to_string(kPid), 1, 0},
      {"another application in front meanwhile", u"Button", 0, false, u"copied", 99,
       selection::impl::CopyMode::kKeys, failure, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    standin::Window& focus = Focus(c.className, u"secret", 0, 6);
    focus.style = c.style;
    desktop.clipboard = held;
    desktop.snapshotFails = c.snapshotFails;
    desktop.copies = c.copies;
    desktop.frontAfterCopy = c.frontAfter;
    EXPECT_EQ(ReadFailure(c.mode), c.error);
    EXPECT_EQ(desktop.keysSent, c.keys);
    EXPECT_EQ(desktop.restores, c.restores);
    if (c.restores == 0 && c.copies && c.keys == 0) {
      EXPECT_EQ(desktop.clipboard.size(), held.size());
    }
  }
}

// ---- UI Automation

namespace w = selection::windows;

class WindowsAutomationTest : public WindowsBackendTest {
 protected:
  // The focused element: an edit field of the front process selecting "hi".
  standin::Element& Focused() {
    standin::Element element;
    element.ints = {{w::kProcessIdProperty, static_cast<int32_t>(kPid)}, {w::kControlTypeProperty, w::kEditControl}};
    element.bools = {{w::kIsPasswordProperty, false}};
    element.ranges = std::vector<std::optional<std::u16string>>{u"hi"};
    standin::Current().focused = element;
    return *standin::Current().focused;
  }

  void TearDown() override { EXPECT_EQ(standin::Current().liveObjects, 0); }
};

TEST_F(WindowsAutomationTest, TheFocusedElementsSelectionComesFirst) {
  Focused();
  Focus(u"Edit", u"Hello, world", 7, 12);  // what the classic control would say
  const Selection selection = GetSelection();
  EXPECT_EQ(selection.text, "hi");
  EXPECT_TRUE(selection.editable);
  EXPECT_EQ(selection.application->name, "notepad.exe");
  EXPECT_FALSE(Called("FocusedWindow 7"));
}

TEST_F(WindowsAutomationTest, TheSelectionsRanges) {
  using Ranges = std::vector<std::optional<std::u16string>>;
  const std::pair<Ranges, const char*> cases[] = {
      {Ranges{}, ""},                                    // no range: nothing selected
      {Ranges{u""}, ""},                                 // a caret
      {Ranges{u"first", u"second"}, "first"},            // several carets: the first
      {Ranges{u"a\r\nb\U0001F600"}, "a\r\nb\xF0\x9F\x98\x80"},
  };
  for (const auto& [ranges, text] : cases) {
    Focused().ranges = ranges;
    EXPECT_EQ(GetSelection().text, text);
  }
}

TEST_F(WindowsAutomationTest, EditabilityByControlTypeAndValue) {
  struct Case {
    std::optional<int32_t> type;
    std::optional<bool> readOnly;  // nullopt: no value pattern
    bool editable;
  } cases[] = {
      {w::kEditControl, std::nullopt, true},
      {w::kEditControl, false, true},
      {w::kEditControl, true, false},
      {w::kComboBoxControl, std::nullopt, true},
      {w::kDocumentControl, std::nullopt, false},  // a web page
      {w::kDocumentControl, false, true},          // a word processor's document
      {w::kDocumentControl, true, false},
      {50020, false, false},                       // a text element (UIA_TextControlTypeId)
      {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    standin::Element& element = Focused();
    if (c.type) element.ints[w::kControlTypeProperty] = *c.type;
    else element.ints.erase(w::kControlTypeProperty);
    element.bools[w::kIsValuePatternAvailableProperty] = c.readOnly.has_value();
    if (c.readOnly) element.bools[w::kValueIsReadOnlyProperty] = *c.readOnly;
    EXPECT_EQ(GetSelection().editable, c.editable) << (c.type ? *c.type : 0) << " " << c.readOnly.value_or(false);
  }
}

TEST_F(WindowsAutomationTest, APasswordFieldIsNeverRead) {
  const std::string failure = "no valid selection, pid:" + std::to_string(kPid);
  Focused().bools[w::kIsPasswordProperty] = true;
  EXPECT_EQ(Failure(), failure);
  Focused().bools.erase(w::kIsPasswordProperty);  // does not say
  EXPECT_EQ(Failure(), failure);
  EXPECT_FALSE(Called("TextPattern 0"));
  EXPECT_FALSE(Called("RangeText 0"));
}

TEST_F(WindowsAutomationTest, ASelectionThatCannotBeReadFails) {
  const std::string failure = "no valid selection, pid:" + std::to_string(kPid);
  Focused().ranges = std::nullopt;
  EXPECT_EQ(Failure(), failure);
  Focused().ranges = std::vector<std::optional<std::u16string>>{std::nullopt};
  EXPECT_EQ(Failure(), failure);
}

TEST_F(WindowsAutomationTest, TheBoundsAreTheUnionOfTheRangesRectangles) {
  using Rectangles = std::optional<std::vector<double>>;
  const std::pair<Rectangles, std::optional<selection::impl::Bounds>> cases[] = {
      {std::vector<double>{10, 20, 30, 16}, selection::impl::Bounds{10, 20, 30, 16}},
      {std::vector<double>{40, 20, 60, 16, 10, 36, 50, 16}, selection::impl::Bounds{10, 20, 90, 32}},
      {std::vector<double>{0, 0, 0, 0, 10, 20, 30, 16}, selection::impl::Bounds{10, 20, 30, 16}},  // an empty line
      {std::vector<double>{}, std::nullopt},   // off screen
      {std::vector<double>{1, 2, 3}, std::nullopt},  // not whole rectangles
      {std::nullopt, std::nullopt},           // GetBoundingRectangles fails
  };
  for (const auto& [rectangles, bounds] : cases) {
    Focused().rectangles = rectangles;
    const selection::impl::Reading reading = ReadWithBounds();
    EXPECT_EQ(reading.selection.text, "hi");
    ASSERT_EQ(reading.bounds.has_value(), bounds.has_value());
    if (!bounds) continue;
    EXPECT_EQ(reading.bounds->x, bounds->x);
    EXPECT_EQ(reading.bounds->y, bounds->y);
    EXPECT_EQ(reading.bounds->width, bounds->width);
    EXPECT_EQ(reading.bounds->height, bounds->height);
  }
}

// Around an element's selection: copies of its first range moved out by
// character for the text before and after it (cut at the element's ends and
// at the characters asked for), and the caret from TextPattern2 where the
// element has it, else the selection's end; its offset from how far it moves
// back to the element's start, its bounds from its own rectangles, else
// from the character after it.
TEST_F(WindowsAutomationTest, TheContextAndCaretOfAnElement) {
  struct Case {
    const char* what;
    const char16_t* document;
    std::pair<int, int> span;
    int32_t before, after;
    std::optional<int> caret;  // TextPattern2's; nullopt: none
    const char* context_before;
    const char* context_after;
    int64_t offset;
  } cases[] = {
      {"inside the text, the caret at its start", u"Hello Grüße aus Köln", {6, 11}, 6, 9, 6, "Hello ", " aus Köln", 6},
      {"at the element's ends, no TextPattern2", u"Hello", {0, 5}, 100, 100, std::nullopt, "", "", 5},
      {"cut short", u"Hello Grüße aus Köln", {6, 11}, 2, 4, std::nullopt, "o ", " aus", 11},
      {"a caret, nothing selected", u"Hello world", {6, 6}, 3, 3, 6, "lo ", "wor", 6},
      {"none asked", u"Hello world", {6, 6}, 0, 0, std::nullopt, "", "", 6},
      {"an emoji split by a cut is left out", u"\U0001F600ab cd\U0001F600", {4, 5}, 3, 3, std::nullopt, "ab", "cd", 5},
      {"line breaks as the element gives them", u"one\r\ntwo", {5, 8}, 5, 5, std::nullopt, "one\r\n", "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin::Element& element = Focused();
    element.document = c.document;
    element.spans = {c.span};
    element.caret = c.caret;
    const int at = c.caret.value_or(c.span.second);
    element.spanRectangles[{at, at}] = {40, 20, 0, 16};
    const selection::impl::Reading reading = ReadAround(c.before, c.after);
    ASSERT_TRUE(reading.context.has_value());
    EXPECT_EQ(reading.context->before, c.context_before);
    EXPECT_EQ(reading.context->after, c.context_after);
    ASSERT_TRUE(reading.caret.has_value());
    EXPECT_EQ(reading.caret->offset, c.offset);
    ASSERT_TRUE(reading.caret->bounds.has_value());
    EXPECT_EQ(reading.caret->bounds->x, 40);
    EXPECT_EQ(reading.caret->bounds->width, 0);
    EXPECT_EQ(reading.caret->bounds->height, 16);
  }

  standin::Element& element = Focused();
  element.document = u"Hello world";
  element.spans = {{0, 5}};
  // A caret range without rectangles: the left edge of the character after it.
  element.spanRectangles = {{{5, 6}, {52, 20, 7, 16}}};
  selection::impl::Reading reading = ReadAround(3, 3);
  ASSERT_TRUE(reading.caret && reading.caret->bounds);
  EXPECT_EQ(reading.caret->offset, 5);
  EXPECT_EQ(reading.caret->bounds->x, 52);
  EXPECT_EQ(reading.caret->bounds->width, 0);
  EXPECT_EQ(reading.caret->bounds->height, 16);
  // Nor for that: an offset without bounds.
  element.spanRectangles.clear();
  reading = ReadAround(3, 3);
  ASSERT_TRUE(reading.caret.has_value());
  EXPECT_FALSE(reading.caret->bounds.has_value());
  // TextPattern2 whose text has not the focus: the selection's end.
  element.caret = 1;
  element.caretActive = false;
  EXPECT_EQ(ReadAround(3, 3).caret->offset, 5);
  // An element whose ranges do not move: neither is known, the text still is.
  element.movesFail = true;
  reading = ReadAround(3, 3);
  EXPECT_EQ(reading.selection.text, "Hello");
  EXPECT_FALSE(reading.context.has_value());
  EXPECT_FALSE(reading.caret.has_value());
  element.movesFail = false;
  // No range at all, no TextPattern2: nothing to go by.
  element.ranges = std::vector<std::optional<std::u16string>>{};
  element.spans.clear();
  element.caret.reset();
  reading = ReadAround(3, 3);
  EXPECT_FALSE(reading.context.has_value());
  EXPECT_FALSE(reading.caret.has_value());
  // Which TextPattern2 still places.
  element.caret = 4;
  element.caretActive = true;
  reading = ReadAround(3, 3);
  ASSERT_TRUE(reading.caret.has_value());
  EXPECT_EQ(reading.caret->offset, 4);

  // What it costs: four requests each side, five for the caret (four with TextPattern2).
  Focused().document = u"Hello world";
  standin::Current().focused->spans = {{6, 11}};
  standin::Current().focused->spanRectangles = {{{11, 11}, {1, 2, 0, 16}}};
  standin::Current().calls.clear();
  ReadAround(200, 200);
  const std::vector<std::string>& calls = standin::Current().calls;
  const auto count = [&calls](const char* call) {
    return std::count_if(calls.begin(), calls.end(), [call](const std::string& made) { return made.rfind(call, 0) == 0; });
  };
  EXPECT_EQ(count("CloneRange"), 3);
  EXPECT_EQ(count("MoveEndpointToEndpoint"), 3);
  EXPECT_EQ(count("MoveEndpointByUnit"), 3);
  EXPECT_EQ(count("RangeText"), 3);  // the selection's, and each side's
  EXPECT_EQ(count("TextPattern2"), 1);

  // Not asked: not one request for them; a password field: nothing at all.
  standin::Current().calls.clear();
  selection::impl::ReadOptions plain;
  plain.bounds = false;
  EXPECT_FALSE(selection::impl::Read(plain).context.has_value());
  EXPECT_FALSE(Called("CloneRange 0") || Called("TextPattern2 0"));
  Focused().bools[w::kIsPasswordProperty] = true;
  standin::Current().calls.clear();
  EXPECT_THROW(ReadAround(10, 10), RuntimeException);
  EXPECT_FALSE(Called("CloneRange 0") || Called("TextPattern2 0") || Called("RangeText 0"));
}

TEST_F(WindowsAutomationTest, TheClassicControlWhereAutomationHasNothingToSay) {
  Focus(u"Edit", u"Hello, world", 7, 12);
  const auto classic = [] { return GetSelection().text == "world"; };
  standin::Current().focused.reset();  // no focused element
  EXPECT_TRUE(classic());
  Focused().ints[w::kProcessIdProperty] = 1;  // another process's
  EXPECT_TRUE(classic());
  Focused().textPattern = false;
  EXPECT_TRUE(classic());
  Focused();
  standin::Current().apartment = false;
  EXPECT_TRUE(classic());
}

TEST_F(WindowsAutomationTest, AReadStopsOnceItsBudgetIsSpent) {
  const std::string failure = "no valid selection, pid:" + std::to_string(kPid);
  Focused();
  Focus(u"Edit", u"Hello, world", 7, 12);
  standin::Current().msPerCall = 400;  // an application slow to answer each request
  EXPECT_EQ(Failure(), failure);
  EXPECT_FALSE(Called("IntProperty 30003"));  // stopped before its control type
  standin::Current().msPerCall = 250;         // slow, within the budget
  EXPECT_EQ(GetSelection().text, "hi");
  standin::Current().focused.reset();  // and by the classic control
  standin::Current().msPerCall = 700;
  EXPECT_EQ(Failure(), failure);
  EXPECT_FALSE(Called("WindowText 2"));
}

// ---- The paste's read back

// A paste into a control of a class the backend does not know ("Hello,
// world" with "world" selected), read back by its edit messages or by UI
// Automation's document: verified only where the text is in place, polled
// within the write's time, the clipboard put back on every path.
TEST_F(WindowsAutomationTest, APasteIsReadBackWhereTheElementSaysItsText) {
  const std::vector<w::ClipboardFormat> held = {{13, std::string("k\0e\0p\0t\0\0\0", 10)}};
  struct Case {
    const char* what;
    bool automation;                         // a focused element with a document
    std::optional<std::u16string> pasted;    // what the text becomes; nullopt: nothing
    const char* text = "W\xC3\xB6rld";       // what is written
    uint64_t latencyMs = 0;
    uint32_t style = 0;
    int32_t timeoutMs = 2000;
    bool verified = false;
    uint64_t waitedAtLeast = 0;              // from Ctrl+V to the end
    uint64_t waitedAtMost = 100000;
  } cases[] = {
      {"an EDIT of its own class, which takes it", false, u"Hello, W\u00F6rld", "W\xC3\xB6rld", 0, 0, 2000, true, 0, 50},
      {"one that takes it late: polled for", false, u"Hello, W\u00F6rld", "W\xC3\xB6rld", 300, 0, 2000, true, 300, 350},
      {"one that never takes it: watched a second", false, std::nullopt, "W\xC3\xB6rld", 0, 0, 2000, false, 990, 1010},
      {"one that takes it elsewhere", false, u"W\u00F6rldHello, world", "W\xC3\xB6rld", 0, 0, 2000, false, 990, 1010},
      {"the text is the selection: given its while all the same", false, u"Hello, world", "world", 0, 0, 2000, true, 145, 200},
      {"a password field's text is never read", false, u"Hello, W\u00F6rld", "W\xC3\xB6rld", 0,
       w::kStylePassword, 2000, false, 145, 200},
      {"within the write's time", false, u"Hello, W\u00F6rld", "W\xC3\xB6rld", 900, 0, 400, false, 0, 400},
      {"UI Automation's document, which takes it", true, u"Hello, W\u00F6rld", "W\xC3\xB6rld", 0, 0, 2000, true, 0, 50},
      {"UI Automation's document, which does not", true, std::nullopt, "W\xC3\xB6rld", 0, 0, 2000, false, 990, 1010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    standin::Desktop& desktop = standin::Current();
    desktop.clipboard = held;
    desktop.pasteLatencyMs = c.latencyMs;
    standin::Window& focus = Focus(u"WindowsForms10.EDIT.app.0.1", u"Hello, world", 7, 12);
    focus.style = c.style;
    if (c.automation) {
      standin::Element& element = Focused();
      element.ranges = std::vector<std::optional<std::u16string>>{u"world"};
      element.document = u"Hello, world";
      element.pasted = c.pasted;
      focus.text = u"what the window says";  // not asked
    } else {
      focus.pasted = c.pasted;
    }
    selection::impl::WriteOptions options;
    options.text = c.text;
    options.paste = true;
    options.timeout_ms = c.timeoutMs;
    const selection::impl::Written written = selection::impl::Write(options);
    EXPECT_EQ(written.method, "paste");
    EXPECT_EQ(written.verified, c.verified);
    EXPECT_EQ(desktop.keysSent, 1);
    EXPECT_EQ(desktop.restores, 2);  // the text put on it, then the snapshot put back
    ASSERT_EQ(desktop.clipboard.size(), held.size());
    EXPECT_EQ(desktop.clipboard[0].bytes, held[0].bytes);
    ASSERT_TRUE(desktop.pasteSentAt.has_value());
    EXPECT_GE(desktop.clock - *desktop.pasteSentAt, c.waitedAtLeast);
    EXPECT_LE(desktop.clock - *desktop.pasteSentAt, c.waitedAtMost);
    if (c.automation || c.style != 0) {
      EXPECT_FALSE(Called("WindowText 2"));
    }
    desktop.focused.reset();
  }
}

void Count(void* context) { ++*static_cast<int*>(context); }

TEST_F(WindowsBackendTest, NotificationsReachTheSubscriptionsTheyConcern) {
  EXPECT_STREQ(selection::impl::kNotificationMode, "events");
  int first = 0;
  int second = 0;
  const uint64_t a = selection::impl::Subscribe(&Count, &first);
  const uint64_t b = selection::impl::Subscribe(&Count, &second);
  EXPECT_EQ(standin::Current().eventThreadsStarted, 1);  // one thread for all
  selection::impl::Follow(a, 10);
  EXPECT_EQ(standin::Current().followed, 10u);  // the selection hooks: that process's alone
  selection::impl::Follow(b, 20);
  EXPECT_EQ(standin::Current().followed, 20u);
  selection::windows::EventCallback heard = standin::Current().heard;
  ASSERT_NE(heard, nullptr);
  heard(10, false);  // a focus or selection change in process 10
  heard(30, false);  // in a process nobody follows
  heard(20, true);   // a new front window: everybody
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  selection::impl::Unsubscribe(a);
  EXPECT_NE(standin::Current().heard, nullptr);
  heard(10, true);
  EXPECT_EQ(first, 2);
  selection::impl::Unsubscribe(b);
  EXPECT_EQ(standin::Current().heard, nullptr);  // the last one stops the thread
  selection::impl::Unsubscribe(b);               // twice is nothing
  const uint64_t c = selection::impl::Subscribe(&Count, &first);
  EXPECT_EQ(standin::Current().eventThreadsStarted, 2);
  selection::impl::Unsubscribe(c);
}

}  // namespace
