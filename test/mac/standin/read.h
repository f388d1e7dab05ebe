// Stand-ins for what the richer read calls: AXValue, CFNumber and CFBoolean
// values, the messaging timeout and action calls, keyboard events posted to a
// process, the general pasteboard (NSPasteboard, NSPasteboardItem) held in
// memory, and the distributed notification center. What they were asked is
// kept for the tests to read.
#ifndef STAND_IN_READ_H_
#define STAND_IN_READ_H_

#include "standin.h"

#include <string>
#include <vector>

// An element that performs actions (AXUIElementPerformAction).
@protocol StandInActions <NSObject>
- (AXError)performAction:(NSString*)action;
@end

// A type only promised: listed among the item's types, its data nil.
@interface NSPasteboardItem (StandInPromises)
- (void)promiseType:(NSString*)type;
@end

// An AXValue.
@interface StandInAXValue : NSObject {
 @public
  AXValueType type;
  CGRect rect;
  CFRange range;
  CGPoint point;
  CGSize size;
}
- (AXValueType)axValueType;
@end

namespace standin {

constexpr CFTypeID kNumberTypeID = 101;
constexpr CFTypeID kAXValueTypeID = 102;
bool IsAXValue(id object);

// The messaging timeouts set, in order: the element and the seconds.
struct Timeout {
  const void* element;
  float seconds;
};
std::vector<Timeout> Timeouts();

// The keyboard events posted to a process, in order.
struct PostedKey {
  pid_t pid;
  CGKeyCode key;
  bool down;
  CGEventFlags flags;
  bool private_source;  // from a source with a private state
};
std::vector<PostedKey> PostedKeys();

// Posts the distributed notification `name` to the observers registered for
// it, called on this thread; how many it went to.
int PostDistributedNotification(const std::string& name);
// The observers registered with the distributed center now.
size_t DistributedObservers();

// Forgets the timeouts and keys recorded.
void ClearReadRecords();

// The keyboard layout the Text Input Source calls give: the character each
// key code types with Command held (0 for none); an empty table is no
// layout. The U.S. layout until set.
void SetKeyboardLayout(const std::vector<char16_t>& typed);
std::vector<char16_t> USLayout();
// What IsSecureEventInputEnabled answers; false until set.
void SetSecureInput(bool enabled);
// The general pasteboard's accessBehavior; -1 (until set): the pasteboard
// does not answer accessBehavior at all, as before macOS 15.4.
void SetPasteboardAccess(int behavior);

// The screens' frames, the main display first (none: no screen), and where
// the pointer is in AppKit's coordinates (from the bottom left).
void SetScreens(std::vector<CGRect> frames, CGPoint pointer);

}  // namespace standin

#endif  // STAND_IN_READ_H_
