// The richer read over the macOS layer and the stand-in frameworks: the
// layer's operations for bounds, timeouts, actions, keys and the pasteboard,
// and the backend's read through them, with the pasteboard put back byte for
// byte. Each test ends with every object freed and no misuse seen.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mac/backend.h"
#include "read_call.h"
#include "scripted.h"
#include "standin/read.h"

namespace {

namespace platform = selection::platform;
namespace impl = selection::impl;
using selection::ScopedValue;

const char* const kMarker = "org.nspasteboard.TransientType";

// The pasteboard's items as plain data: per item, its (type, bytes) pairs.
using Items = std::vector<std::vector<std::pair<std::string, std::string>>>;

NSData* DataOf(const std::string& bytes) {
  return [NSData dataWithBytes:bytes.data() length:bytes.size()];
}

void WriteItems(const Items& items) {
  @autoreleasepool {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    NSMutableArray* written = [NSMutableArray array];
    for (const auto& types : items) {
      NSPasteboardItem* item = [[[NSPasteboardItem alloc] init] autorelease];
      for (const auto& [type, bytes] : types) {
        [item setData:DataOf(bytes) forType:[NSString stringWithUTF8String:type.c_str()]];
      }
      [written addObject:item];
    }
    [pasteboard writeObjects:written];
  }
}

Items ReadItems() {
  Items items;
  @autoreleasepool {
    for (NSPasteboardItem* item in [[NSPasteboard generalPasteboard] pasteboardItems]) {
      items.emplace_back();
      for (NSString* type in [item types]) {
        NSData* data = [item dataForType:type];
        items.back().emplace_back([type UTF8String],
                                  std::string(static_cast<const char*>([data bytes]), [data length]));
      }
    }
  }
  return items;
}

Items WithoutMarker(Items items) {
  for (auto& types : items) {
    for (auto it = types.begin(); it != types.end();) {
      it = it->first == kMarker ? types.erase(it) : it + 1;
    }
  }
  return items;
}

}  // namespace

// A menu item: its AXEnabled a CFBoolean, and its AXPress the application's
// Copy, which puts `copies` on the pasteboard (nil: copies nothing).
@interface MenuItemElement : ScriptedElement <StandInActions> {
 @public
  BOOL enabled;
  NSString* copies;
  int presses;
}
@end

@implementation MenuItemElement

- (void)dealloc {
  [copies release];
  [super dealloc];
}

- (AXError)copyAttribute:(NSString*)attribute value:(id*)value {
  if ([attribute isEqualToString:@"AXEnabled"]) {
    *value = (id)(enabled ? kCFBooleanTrue : kCFBooleanFalse);
    return kAXErrorSuccess;
  }
  return [super copyAttribute:attribute value:value];
}

- (AXError)performAction:(NSString*)action {
  if (![action isEqualToString:@"AXPress"]) return kAXErrorActionUnsupported;
  ++presses;
  if (copies != nil) {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    NSPasteboardItem* item = [[[NSPasteboardItem alloc] init] autorelease];
    [item setData:[copies dataUsingEncoding:NSUTF8StringEncoding] forType:NSPasteboardTypeString];
    [pasteboard writeObjects:[NSArray arrayWithObject:item]];
  }
  return kAXErrorSuccess;
}

@end

namespace {

class ReadLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // What is made once per process: the shared pasteboard and its store.
    @autoreleasepool {
      [[NSPasteboard generalPasteboard] clearContents];
      [[NSPasteboard generalPasteboard] pasteboardItems];
      [NSData data];
    }
  }

  void SetUp() override {
    before_ = standin::LiveObjects();
    desktop_ = [[ScriptedDesktop alloc] init];
    standin::SetDesktop(desktop_);
    standin::ClearFaults();
    standin::ClearReadRecords();
    pool_ = [[NSAutoreleasePool alloc] init];
  }

  void TearDown() override {
    EXPECT_EQ([pool_ autoreleaseCount], 0u) << "objects autoreleased into the caller's pool";
    [pool_ drain];
    @autoreleasepool {
      [[NSPasteboard generalPasteboard] clearContents];
    }
    standin::SetDesktop(nil);
    [desktop_ release];
    standin::ClearReadRecords();
    EXPECT_EQ(standin::Changes(before_, standin::LiveObjects()), "");
    EXPECT_EQ(standin::Faults(), std::vector<std::string>());
  }

  // Application 501 in front, its focused element `doc` (`role`, and the
  // text given), and with `item` a menu bar whose Edit menu holds a Copy
  // item, which `*item` then points to.
  ScriptedElement* Scene(NSString* role, NSString* text, MenuItemElement** item = nullptr,
                         NSString* copies = nil) {
    @autoreleasepool {
      [desktop_ addApplication:501
                    executable:@"/Applications/Web.app/Contents/MacOS/Web"
              bundleIdentifier:@"com.example.web"];
      desktop_->front = 501;
      desktop_->trusted = YES;
      ScriptedElement* doc = [[[ScriptedElement alloc] initWithName:@"doc"] autorelease];
      [doc answer:@"AXRole" with:role];
      if (text != nil) [doc answer:@"AXSelectedText" with:text];
      ScriptedElement* app = [desktop_ elementOf:501];
      [app answer:@"AXFocusedUIElement" with:doc];
      if (item != nullptr) {
        *item = [[[MenuItemElement alloc] initWithName:@"copy"] autorelease];
        (*item)->enabled = YES;
        (*item)->copies = [copies copy];
        [*item answer:@"AXMenuItemCmdChar" with:@"C"];
        [*item answer:@"AXMenuItemCmdModifiers" with:[NSNumber numberWithInt:0]];
        ScriptedElement* menu = [[[ScriptedElement alloc] initWithName:@"edit-menu"] autorelease];
        [menu answer:@"AXChildren" with:[NSArray arrayWithObject:*item]];
        ScriptedElement* title = [[[ScriptedElement alloc] initWithName:@"edit"] autorelease];
        [title answer:@"AXChildren" with:[NSArray arrayWithObject:menu]];
        ScriptedElement* bar = [[[ScriptedElement alloc] initWithName:@"bar"] autorelease];
        [bar answer:@"AXChildren" with:[NSArray arrayWithObject:title]];
        [app answer:@"AXMenuBar" with:bar];
      }
      return doc;
    }
  }

  ScriptedDesktop* desktop_ = nil;

 private:
  NSAutoreleasePool* pool_ = nil;
  std::map<std::string, int> before_;
};

TEST_F(ReadLayer, ValuesTellTheirRectRangePointSizeNumberAndBoolean) {
  CGRect rect = {{120.5, 300}, {64, 18}};
  CFRange range = CFRangeMake(2, 5);
  ScopedValue bounds(AXValueCreate(kAXValueTypeCGRect, &rect));
  ScopedValue selected(AXValueCreate(kAXValueTypeCFRange, &range));
  ScopedValue number((CFTypeRef)[[NSNumber alloc] initWithInt:3]);
  ScopedValue text((CFTypeRef)[[NSString alloc] initWithUTF8String:"C"]);
  double x = 0, y = 0, width = 0, height = 0, value = 0;
  ASSERT_TRUE(platform::RectValue(bounds.get(), &x, &y, &width, &height));
  EXPECT_EQ(std::vector<double>({x, y, width, height}), std::vector<double>({120.5, 300, 64, 18}));
  EXPECT_FALSE(platform::RectValue(selected.get(), &x, &y, &width, &height));
  EXPECT_FALSE(platform::RectValue(number.get(), &x, &y, &width, &height));
  ASSERT_TRUE(platform::NumberValue(number.get(), &value));
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(platform::NumberValue(text.get(), &value));
  long location = 0, length = 0;
  ASSERT_TRUE(platform::RangeValue(selected.get(), &location, &length));
  EXPECT_EQ(std::vector<long>({location, length}), std::vector<long>({2, 5}));
  EXPECT_FALSE(platform::RangeValue(bounds.get(), &location, &length));
  EXPECT_FALSE(platform::RangeValue(number.get(), &location, &length));
  ScopedValue made(platform::CreateRangeValue(11, 0));
  ASSERT_TRUE(platform::RangeValue(made.get(), &location, &length));
  EXPECT_EQ(std::vector<long>({location, length}), std::vector<long>({11, 0}));
  CGPoint origin = {40, 60};
  CGSize extent = {800, 600};
  ScopedValue point(AXValueCreate(kAXValueTypeCGPoint, &origin));
  ScopedValue size(AXValueCreate(kAXValueTypeCGSize, &extent));
  ASSERT_TRUE(platform::PointValue(point.get(), &x, &y));
  EXPECT_EQ(std::vector<double>({x, y}), std::vector<double>({40, 60}));
  ASSERT_TRUE(platform::SizeValue(size.get(), &width, &height));
  EXPECT_EQ(std::vector<double>({width, height}), std::vector<double>({800, 600}));
  EXPECT_FALSE(platform::PointValue(size.get(), &x, &y));
  EXPECT_FALSE(platform::SizeValue(point.get(), &width, &height));
  EXPECT_FALSE(platform::PointValue(number.get(), &x, &y));
  EXPECT_FALSE(platform::SizeValue(number.get(), &width, &height));
  bool flag = false;
  EXPECT_TRUE(platform::BooleanValue(kCFBooleanTrue, &flag) && flag);
  EXPECT_TRUE(platform::BooleanValue(kCFBooleanFalse, &flag) && !flag);
  EXPECT_FALSE(platform::BooleanValue(number.get(), &flag));
}

// The pointer from AppKit's bottom-left coordinates to the top left of the
// main display; nothing without a screen.
TEST_F(ReadLayer, ThePointerFromTheTopLeftOfTheMainDisplay) {
  double x = -1, y = -1;
  standin::SetScreens({}, CGPoint{5, 5});
  EXPECT_FALSE(platform::PointerLocation(&x, &y));
  standin::SetScreens({CGRect{{0, 0}, {1440, 900}}, CGRect{{1440, -200}, {1920, 1080}}}, CGPoint{300, 700});
  ASSERT_TRUE(platform::PointerLocation(&x, &y));
  EXPECT_EQ(std::vector<double>({x, y}), std::vector<double>({300, 200}));
  standin::SetScreens({CGRect{{0, 0}, {1440, 900}}}, CGPoint{1600, 1000});  // on a display above the main one
  ASSERT_TRUE(platform::PointerLocation(&x, &y));
  EXPECT_EQ(std::vector<double>({x, y}), std::vector<double>({1600, -100}));
  standin::SetScreens({}, CGPoint{0, 0});
}

TEST_F(ReadLayer, TimeoutActionAndKeysReachTheirTargetOnly) {
  MenuItemElement* item = nil;
  ScriptedElement* doc = Scene(@"AXTextArea", @"Hello", &item);
  EXPECT_EQ(platform::SetMessagingTimeout(doc, 0.25f), kAXErrorSuccess);
  ASSERT_EQ(standin::Timeouts().size(), 1u);
  EXPECT_EQ(standin::Timeouts()[0].element, (const void*)doc);
  EXPECT_EQ(standin::Timeouts()[0].seconds, 0.25f);
  EXPECT_EQ(platform::PerformAction(item, "AXPress"), kAXErrorSuccess);
  EXPECT_EQ(item->presses, 1);
  EXPECT_EQ(platform::PerformAction(doc, "AXPress"), kAXErrorActionUnsupported);

  ASSERT_TRUE(platform::PostCopyKeys(501, 34));
  const std::vector<standin::PostedKey> keys = standin::PostedKeys();
  ASSERT_EQ(keys.size(), 2u);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].pid, 501);
    EXPECT_EQ(keys[i].key, 34);  // the key asked for
    EXPECT_EQ(keys[i].down, i == 0);
    EXPECT_EQ(keys[i].flags, kCGEventFlagMaskCommand);
    EXPECT_TRUE(keys[i].private_source);
  }
}

// The key that types "c" with Command held, by the current layout: C's own
// key on U.S., I's on Dvorak; none in a layout without "c".
TEST_F(ReadLayer, TheCopyKeyFollowsTheKeyboardLayout) {
  std::vector<char16_t> dvorak = standin::USLayout();
  dvorak[8] = u'j';
  dvorak[34] = u'c';
  const std::pair<std::vector<char16_t>, int32_t> table[] = {
      {standin::USLayout(), 8}, {dvorak, 34}, {std::vector<char16_t>(128, u'x'), -1}, {{}, -1}};
  for (const auto& [layout, code] : table) {
    standin::SetKeyboardLayout(layout);
    EXPECT_EQ(platform::KeyCodeForCharacter(u'c'), code);
  }
  standin::SetKeyboardLayout(standin::USLayout());
}

TEST_F(ReadLayer, SecureInputAndPasteboardAccessAreAskedWithoutReading) {
  EXPECT_FALSE(platform::SecureInputEnabled());
  standin::SetSecureInput(true);
  EXPECT_TRUE(platform::SecureInputEnabled());
  standin::SetSecureInput(false);
  EXPECT_EQ(platform::PasteboardAccessBehavior(), -1);  // before macOS 15.4
  for (int behavior : {0, 1, 2, 3}) {
    standin::SetPasteboardAccess(behavior);
    EXPECT_EQ(platform::PasteboardAccessBehavior(), behavior);
  }
  standin::SetPasteboardAccess(-1);
}

// Data only promised reads as nil: the snapshot is refused, not made without it.
TEST_F(ReadLayer, APromisedTypeMakesNoSnapshot) {
  @autoreleasepool {
    NSPasteboardItem* item = [[[NSPasteboardItem alloc] init] autorelease];
    [item setData:DataOf("kept") forType:@"public.utf8-plain-text"];
    [item promiseType:@"com.example.sheet-cells"];
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    [pasteboard writeObjects:@[ item ]];
  }
  const long before = platform::PasteboardChangeCount();
  EXPECT_EQ(platform::CopyPasteboardSnapshot(), nullptr);
  EXPECT_EQ(platform::PasteboardChangeCount(), before);
  WriteItems({});
}

// The restore table: what the pasteboard held comes back byte for byte, item
// by item and type by type in order, marked once as transient.
TEST_F(ReadLayer, SnapshotAndRestoreGiveBackEveryItemAndType) {
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
  const std::vector<Items> table = {
      {{{"public.utf8-plain-text", "kept"}}},
      {{{"public.utf8-plain-text", "one"}, {"public.html", "<b>one</b>"}},
       {{"public.png", binary}},
       {{"public.file-url", "file:///tmp/a"}, {"public.utf8-plain-text", "a"}}},
      {{{"com.apple.webarchive", std::string(3 * 1024 * 1024, '\x7f')}}},
      {{{kMarker, ""}, {"public.utf8-plain-text", "already transient"}}},
  };
  for (const Items& items : table) {
    WriteItems(items);
    const long before = platform::PasteboardChangeCount();
    ScopedValue snapshot(platform::CopyPasteboardSnapshot());
    WriteItems({{{"public.utf8-plain-text", "the copy"}}});
    ScopedValue copied(platform::CopyPasteboardString());
    EXPECT_EQ(impl::ToString(copied.get()), "the copy");
    ASSERT_TRUE(platform::RestorePasteboard(snapshot.get(), kMarker));
    const Items after = ReadItems();
    EXPECT_EQ(WithoutMarker(after), WithoutMarker(items));
    ASSERT_EQ(after.size(), items.size());
    size_t markers = 0;
    for (const auto& [type, bytes] : after[0]) markers += type == kMarker ? 1 : 0;
    EXPECT_EQ(markers, 1u);
    EXPECT_EQ(platform::PasteboardChangeCount(), before + 2);
  }
  // An empty pasteboard is put back empty, with nothing written.
  WriteItems({});
  ScopedValue empty(platform::CopyPasteboardSnapshot());
  WriteItems({{{"public.utf8-plain-text", "the copy"}}});
  ASSERT_TRUE(platform::RestorePasteboard(empty.get(), kMarker));
  EXPECT_EQ(ReadItems(), Items());
  ScopedValue none(platform::CopyPasteboardString());
  EXPECT_FALSE(none);
}

TEST_F(ReadLayer, TheReadGivesTheBoundsOfTheSelectedRange) {
  ScriptedElement* doc = Scene(@"AXTextArea", @"Hello");
  CFRange range = CFRangeMake(0, 5);
  CGRect rect = {{10, 20}, {30, 14}};
  ScopedValue selected(AXValueCreate(kAXValueTypeCFRange, &range));
  ScopedValue bounds(AXValueCreate(kAXValueTypeCGRect, &rect));
  [doc answer:@"AXSelectedTextRange" with:(id)selected.get()];
  [doc answerParameterized:@"AXBoundsForRange" with:(id)bounds.get()];
  impl::ReadOptions options;
  options.timeout_ms = 1000;
  const read_call::Outcome outcome = read_call::Read(options);
  ASSERT_EQ(outcome.error, "");
  const impl::Reading& reading = *outcome.reading;
  EXPECT_EQ(reading.selection.text, "Hello");
  EXPECT_EQ(reading.source, "accessibility");
  ASSERT_TRUE(reading.bounds);
  EXPECT_EQ(reading.bounds->x, 10);
  EXPECT_EQ(reading.bounds->height, 14);
  EXPECT_EQ([[doc->parameters lastObject] class], [StandInAXValue class]);
  for (const standin::Timeout& timeout : standin::Timeouts()) {
    EXPECT_GT(timeout.seconds, 0);
    EXPECT_LE(timeout.seconds, 1);
  }
  EXPECT_FALSE(standin::Timeouts().empty());
}

TEST_F(ReadLayer, TheCopyFallbackPressesTheMenuItemAndPutsThePasteboardBack) {
  const Items held = {{{"public.utf8-plain-text", "kept"}, {"public.rtf", "{\\rtf1 kept}"}},
                      {{"public.png", std::string("\0\1\2", 3)}}};
  MenuItemElement* item = nil;
  Scene(@"AXGroup", nil, &item, @"Copied text");
  WriteItems(held);
  impl::ReadOptions options;
  options.timeout_ms = 1000;
  options.copy = impl::CopyMode::kMenu;
  const read_call::Outcome outcome = read_call::Read(options);
  ASSERT_EQ(outcome.error, "");
  const impl::Reading& reading = *outcome.reading;
  EXPECT_EQ(reading.selection.text, "Copied text");
  EXPECT_EQ(reading.source, "copy");
  EXPECT_FALSE(reading.bounds);
  EXPECT_EQ(item->presses, 1);
  EXPECT_TRUE(standin::PostedKeys().empty());
  EXPECT_EQ(WithoutMarker(ReadItems()), held);

  // Said disabled (AXEnabled may be stale until the menu is opened): pressed
  // all the same, and what it copies is read and the pasteboard put back.
  item->enabled = NO;
  options.copy = impl::CopyMode::kKeys;
  const read_call::Outcome stale = read_call::Read(options);
  ASSERT_EQ(stale.error, "");
  EXPECT_EQ(stale.reading->selection.text, "Copied text");
  EXPECT_EQ(item->presses, 2);
  EXPECT_EQ(WithoutMarker(ReadItems()), held);

  // Disabled indeed: its press copies nothing, nothing is put back, no key posted.
  [item->copies release];
  item->copies = nil;
  const long before = platform::PasteboardChangeCount();
  EXPECT_EQ(read_call::Read(options).error, "no valid selection, pid:501");
  EXPECT_EQ(item->presses, 3);
  EXPECT_EQ(platform::PasteboardChangeCount(), before);
  EXPECT_TRUE(standin::PostedKeys().empty());
}

class Counter final : public platform::NotificationTarget {
 public:
  void Notify() override { ++count; }
  int count = 0;
};

TEST_F(ReadLayer, ThePermissionNotificationReachesItsTargetUntilRemoved) {
  Counter counter;
  ASSERT_TRUE(platform::AddPermissionObserver(&counter));
  EXPECT_EQ(standin::PostDistributedNotification("com.apple.accessibility.api"), 1);
  EXPECT_EQ(standin::PostDistributedNotification("com.apple.other"), 0);
  EXPECT_EQ(counter.count, 1);
  platform::RemovePermissionObserver(&counter);
  EXPECT_EQ(standin::PostDistributedNotification("com.apple.accessibility.api"), 0);
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(standin::DistributedObservers(), 0u);
}

TEST_F(ReadLayer, NeverInASecureTextField) {
  MenuItemElement* item = nil;
  Scene(@"AXSecureTextField", nil, &item, @"secret");
  impl::ReadOptions options;
  options.copy = impl::CopyMode::kKeys;
  EXPECT_EQ(read_call::Read(options).error, "no valid selection, pid:501");
  EXPECT_EQ(item->presses, 0);
  EXPECT_TRUE(standin::PostedKeys().empty());
}

// The write's operations: a string set on the element as a CFString (bytes
// that are not UTF-8 refused before anything is sent), the paste's keys to
// the application alone, and the pasted text on the pasteboard, marked.
TEST_F(ReadLayer, TheWriteSetsAStringPostsThePasteKeysAndPutsTheTextOnThePasteboard) {
  ScriptedElement* doc = Scene(@"AXTextArea", @"Hello");
  EXPECT_EQ(platform::SetAttributeValueString(doc, "AXSelectedText", "Gr\xc3\xbc\xc3\x9f 👋"),
            kAXErrorSuccess);
  EXPECT_EQ(platform::SetAttributeValueString(doc, "AXSelectedText", "\xff"), kAXErrorIllegalArgument);
  EXPECT_EQ(platform::SetAttributeValueString(doc, "\xff", "x"), kAXErrorIllegalArgument);
  ASSERT_EQ([doc->writes count], 1u);
  @autoreleasepool {
    EXPECT_STREQ([[doc->writes objectAtIndex:0] UTF8String], "AXSelectedText=\"Gr\xc3\xbc\xc3\x9f 👋\"");
  }

  ASSERT_TRUE(platform::PostPasteKeys(501, 9));
  const std::vector<standin::PostedKey> keys = standin::PostedKeys();
  ASSERT_EQ(keys.size(), 2u);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].pid, 501);
    EXPECT_EQ(keys[i].key, 9);
    EXPECT_EQ(keys[i].down, i == 0);
    EXPECT_EQ(keys[i].flags, kCGEventFlagMaskCommand);
  }

  WriteItems({{{"public.utf8-plain-text", "kept"}}});
  const long before = platform::PasteboardChangeCount();
  ASSERT_TRUE(platform::WritePasteboardString("a\nb \xf0\x9f\x91\x8b", kMarker));
  EXPECT_EQ(ReadItems(), (Items{{{"public.utf8-plain-text", "a\nb \xf0\x9f\x91\x8b"}, {kMarker, ""}}}));
  EXPECT_GT(platform::PasteboardChangeCount(), before);
  EXPECT_FALSE(platform::WritePasteboardString("\xff", kMarker));
}

}  // namespace
