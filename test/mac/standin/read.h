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

// An AXValue.
@interface StandInAXValue : NSObject {
 @public
  AXValueType type;
  CGRect rect;
  CFRange range;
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

}  // namespace standin

#endif  // STAND_IN_READ_H_
