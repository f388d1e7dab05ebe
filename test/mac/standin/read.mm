// Stand-ins for what the richer read calls (read.h), over GNUstep Base.
#include "read.h"

#include <mutex>
#include <string>

namespace {

std::mutex& RecordLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
std::vector<standin::Timeout>& TimeoutRecords() {
  static auto* records = new std::vector<standin::Timeout>();
  return *records;
}
std::vector<standin::PostedKey>& KeyRecords() {
  static auto* records = new std::vector<standin::PostedKey>();
  return *records;
}

bool IsElement(CFTypeRef cf) {
  return cf != kCFBooleanTrue && cf != kCFBooleanFalse &&
         [(id)cf respondsToSelector:@selector(copyAttribute:value:)];
}

}  // namespace

@implementation StandInAXValue
- (AXValueType)axValueType {
  return type;
}
@end

// A keyboard event and its source.
@interface StandInEventSource : NSObject {
 @public
  CGEventSourceStateID state;
}
@end
@implementation StandInEventSource
@end

@interface StandInEvent : NSObject {
 @public
  CGKeyCode key;
  bool down;
  CGEventFlags flags;
  bool private_source;
}
@end
@implementation StandInEvent
@end

namespace standin {

bool IsAXValue(id object) { return [object respondsToSelector:@selector(axValueType)]; }

std::vector<Timeout> Timeouts() {
  std::lock_guard<std::mutex> lock(RecordLock());
  return TimeoutRecords();
}

std::vector<PostedKey> PostedKeys() {
  std::lock_guard<std::mutex> lock(RecordLock());
  return KeyRecords();
}

void ClearReadRecords() {
  std::lock_guard<std::mutex> lock(RecordLock());
  TimeoutRecords().clear();
  KeyRecords().clear();
}

}  // namespace standin

// ---- CoreFoundation

CFTypeID CFNumberGetTypeID(void) { return standin::kNumberTypeID; }

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  id object = (id)number;
  if (object == nil || ![object isKindOfClass:[NSNumber class]] || valuePtr == nullptr) {
    standin::Fault("CFNumberGetValue given a value that is not a number, or no out-value");
    return false;
  }
  switch (theType) {
    case kCFNumberDoubleType:
      *static_cast<double*>(valuePtr) = [object doubleValue];
      return true;
    case kCFNumberSInt32Type:
      *static_cast<int32_t*>(valuePtr) = [object intValue];
      return true;
    case kCFNumberSInt64Type:
      *static_cast<int64_t*>(valuePtr) = [object longLongValue];
      return true;
  }
  standin::Fault("CFNumberGetValue given a number type the stand-in lacks");
  return false;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  if (boolean != kCFBooleanTrue && boolean != kCFBooleanFalse) {
    standin::Fault("CFBooleanGetValue given a value that is not a boolean");
    return false;
  }
  return boolean == kCFBooleanTrue;
}

// ---- Accessibility

CFTypeID AXValueGetTypeID(void) { return standin::kAXValueTypeID; }

AXValueRef AXValueCreate(AXValueType theType, const void* valuePtr) {
  if (valuePtr == nullptr) {
    standin::Fault("AXValueCreate given null");
    return nullptr;
  }
  StandInAXValue* value = [[StandInAXValue alloc] init];
  value->type = theType;
  if (theType == kAXValueTypeCGRect) value->rect = *static_cast<const CGRect*>(valuePtr);
  if (theType == kAXValueTypeCFRange) value->range = *static_cast<const CFRange*>(valuePtr);
  if (theType == kAXValueTypeCGPoint) value->point = *static_cast<const CGPoint*>(valuePtr);
  if (theType == kAXValueTypeCGSize) value->size = *static_cast<const CGSize*>(valuePtr);
  return (AXValueRef)value;
}

AXValueType AXValueGetType(AXValueRef value) {
  if (!standin::IsAXValue((id)value)) {
    standin::Fault("AXValueGetType given a value that is not an AXValue");
    return kAXValueTypeIllegal;
  }
  return ((StandInAXValue*)value)->type;
}

Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr) {
  if (!standin::IsAXValue((id)value) || valuePtr == nullptr) {
    standin::Fault("AXValueGetValue given a value that is not an AXValue, or no out-value");
    return false;
  }
  StandInAXValue* held = (StandInAXValue*)value;
  if (held->type != theType) return false;
  if (theType == kAXValueTypeCGRect) *static_cast<CGRect*>(valuePtr) = held->rect;
  if (theType == kAXValueTypeCFRange) *static_cast<CFRange*>(valuePtr) = held->range;
  if (theType == kAXValueTypeCGPoint) *static_cast<CGPoint*>(valuePtr) = held->point;
  if (theType == kAXValueTypeCGSize) *static_cast<CGSize*>(valuePtr) = held->size;
  return true;
}

AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds) {
  if (element == nullptr || !IsElement(element)) {
    standin::Fault("AXUIElementSetMessagingTimeout given a value that is not an element");
    return kAXErrorIllegalArgument;
  }
  if (!(timeoutInSeconds >= 0)) return kAXErrorIllegalArgument;
  std::lock_guard<std::mutex> lock(RecordLock());
  TimeoutRecords().push_back(standin::Timeout{element, timeoutInSeconds});
  return kAXErrorSuccess;
}

AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action) {
  @autoreleasepool {
    id target = (id)element;
    if (element == nullptr || !IsElement(element) || action == nullptr ||
        ![(id)action isKindOfClass:[NSString class]]) {
      standin::Fault("AXUIElementPerformAction given no element or no action name");
      return kAXErrorIllegalArgument;
    }
    if (![target respondsToSelector:@selector(performAction:)]) return kAXErrorActionUnsupported;
    return [(id<StandInActions>)target performAction:(NSString*)action];
  }
}

// ---- CoreGraphics

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
  StandInEventSource* source = [[StandInEventSource alloc] init];
  source->state = stateID;
  return (CGEventSourceRef)source;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown) {
  StandInEvent* event = [[StandInEvent alloc] init];
  event->key = virtualKey;
  event->down = keyDown;
  event->flags = (CGEventFlags)0;
  event->private_source =
      source != nullptr && ((StandInEventSource*)source)->state == kCGEventSourceStatePrivate;
  return (CGEventRef)event;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  if (event == nullptr) {
    standin::Fault("CGEventSetFlags given null");
    return;
  }
  ((StandInEvent*)event)->flags = flags;
}

// Found with dlsym by the layer, as on a Mac.
__attribute__((visibility("default"))) void CGEventPostToPid(pid_t pid, CGEventRef event) {
  if (event == nullptr) {
    standin::Fault("CGEventPostToPid given null");
    return;
  }
  StandInEvent* posted = (StandInEvent*)event;
  std::lock_guard<std::mutex> lock(RecordLock());
  KeyRecords().push_back(
      standin::PostedKey{pid, posted->key, posted->down, posted->flags, posted->private_source});
}

// ---- HIToolbox and CarbonCore: keyboard layouts and secure input, found
// with dlsym by the layer as on a Mac

namespace {

std::vector<char16_t>& Layout() {
  static std::vector<char16_t>* layout = new std::vector<char16_t>(standin::USLayout());
  return *layout;
}

bool& SecureInput() {
  static bool enabled = false;
  return enabled;
}

}  // namespace

@interface StandInInputSource : NSObject
@end
@implementation StandInInputSource
@end

extern "C" {

extern __attribute__((visibility("default"))) const CFStringRef kTISPropertyUnicodeKeyLayoutData =
    (CFStringRef) @"TISPropertyUnicodeKeyLayoutData";

__attribute__((visibility("default"))) CFTypeRef TISCopyCurrentKeyboardLayoutInputSource(void) {
  return (CFTypeRef)[[StandInInputSource alloc] init];
}

// The layout's data: one UTF-16 unit per key code, borrowed from the source.
__attribute__((visibility("default"))) void* TISGetInputSourceProperty(CFTypeRef source,
                                                                       CFStringRef key) {
  if (![(id)source isKindOfClass:[StandInInputSource class]] ||
      ![(NSString*)key isEqual:(NSString*)kTISPropertyUnicodeKeyLayoutData]) {
    standin::Fault("TISGetInputSourceProperty given something else than a source and its layout key");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(RecordLock());
  if (Layout().empty()) return nullptr;
  NSData* data = [NSData dataWithBytes:Layout().data() length:Layout().size() * sizeof(char16_t)];
  return (void*)data;  // autoreleased: it lives as long as the caller's pool
}

__attribute__((visibility("default"))) uint8_t LMGetKbdType(void) { return 40; }

__attribute__((visibility("default"))) int32_t UCKeyTranslate(
    const void* layout, uint16_t code, uint16_t action, uint32_t modifiers, uint32_t keyboardType,
    uint32_t options, uint32_t* deadKeyState, unsigned long maxLength, unsigned long* length,
    uint16_t* typed) {
  (void)keyboardType;
  (void)options;
  if (layout == nullptr || deadKeyState == nullptr || length == nullptr || typed == nullptr ||
      maxLength == 0) {
    standin::Fault("UCKeyTranslate given a null pointer or no room");
    return -50;  // paramErr
  }
  if (action != 3 || modifiers != 1) standin::Fault("UCKeyTranslate asked for other than Command's display");
  std::lock_guard<std::mutex> lock(RecordLock());
  const char16_t unit = code < Layout().size() ? Layout()[code] : 0;
  *length = unit != 0 ? 1 : 0;
  typed[0] = unit;
  return 0;
}

__attribute__((visibility("default"))) unsigned char IsSecureEventInputEnabled(void) {
  std::lock_guard<std::mutex> lock(RecordLock());
  return SecureInput() ? 1 : 0;
}

}  // extern "C"

namespace standin {

std::vector<char16_t> USLayout() {
  std::vector<char16_t> typed(128, 0);
  const char* const rows = "asdfhgzxcv";  // key codes 0 to 9 of the ANSI layout
  for (int i = 0; rows[i] != '\0'; ++i) typed[i] = static_cast<char16_t>(rows[i]);
  typed[34] = u'i';
  return typed;
}

void SetKeyboardLayout(const std::vector<char16_t>& typed) {
  std::lock_guard<std::mutex> lock(RecordLock());
  Layout() = typed;
}

void SetSecureInput(bool enabled) {
  std::lock_guard<std::mutex> lock(RecordLock());
  SecureInput() = enabled;
}

}  // namespace standin

// ---- The distributed notification center

namespace {

struct DistributedObserver {
  const void* observer;
  CFNotificationCallback callback;
  std::string name;
};

std::vector<DistributedObserver>& DistributedObserverList() {
  static auto* observers = new std::vector<DistributedObserver>();
  return *observers;
}

__CFNotificationCenter* const kDistributedCenter = reinterpret_cast<__CFNotificationCenter*>(0x10);

}  // namespace

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter(void) { return kDistributedCenter; }

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name,
                                     const void* object, CFNotificationSuspensionBehavior) {
  @autoreleasepool {
    if (center != kDistributedCenter || callBack == nullptr || name == nullptr ||
        ![(id)name isKindOfClass:[NSString class]] || object != nullptr) {
      standin::Fault("CFNotificationCenterAddObserver given other than the distributed center, a "
                     "callback and a name");
      return;
    }
    std::lock_guard<std::mutex> lock(RecordLock());
    DistributedObserverList().push_back(
        DistributedObserver{observer, callBack, [(NSString*)name UTF8String]});
  }
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        CFNotificationName name, const void*) {
  @autoreleasepool {
    if (center != kDistributedCenter || name == nullptr) {
      standin::Fault("CFNotificationCenterRemoveObserver given other than the distributed center and a name");
      return;
    }
    const std::string text = [(NSString*)name UTF8String];
    std::lock_guard<std::mutex> lock(RecordLock());
    auto& observers = DistributedObserverList();
    for (auto it = observers.begin(); it != observers.end();) {
      it = it->observer == observer && it->name == text ? observers.erase(it) : it + 1;
    }
  }
}

namespace standin {

int PostDistributedNotification(const std::string& name) {
  std::vector<DistributedObserver> matching;
  {
    std::lock_guard<std::mutex> lock(RecordLock());
    for (const DistributedObserver& entry : DistributedObserverList()) {
      if (entry.name == name) matching.push_back(entry);
    }
  }
  @autoreleasepool {
    NSString* text = [NSString stringWithUTF8String:name.c_str()];
    for (const DistributedObserver& entry : matching) {
      entry.callback(kDistributedCenter, const_cast<void*>(entry.observer), (CFNotificationName)text,
                     nullptr, nullptr);
    }
  }
  return static_cast<int>(matching.size());
}

size_t DistributedObservers() {
  std::lock_guard<std::mutex> lock(RecordLock());
  return DistributedObserverList().size();
}

}  // namespace standin

// ---- AppKit: the general pasteboard, in memory

NSString* const NSPasteboardTypeString = @"public.utf8-plain-text";

namespace {

std::mutex& PasteboardLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

NSMutableArray* PasteboardItems() {
  static NSMutableArray* items = [[NSMutableArray alloc] init];
  return items;
}

}  // namespace

namespace {

int& AccessBehavior() {
  static int behavior = -1;
  return behavior;
}

}  // namespace

namespace standin {

namespace {

struct Screens {
  std::vector<CGRect> frames;
  CGPoint pointer = {0, 0};
};

Screens& TheScreens() {
  static Screens screens;
  return screens;
}

}  // namespace

void SetScreens(std::vector<CGRect> frames, CGPoint pointer) {
  TheScreens().frames = std::move(frames);
  TheScreens().pointer = pointer;
}

void SetPasteboardAccess(int behavior) {
  std::lock_guard<std::mutex> lock(PasteboardLock());
  AccessBehavior() = behavior;
}

}  // namespace standin

@implementation NSPasteboard

+ (NSPasteboard*)generalPasteboard {
  static NSPasteboard* shared = [[NSPasteboard alloc] init];
  return shared;
}

// accessBehavior exists from macOS 15.4 on: before SetPasteboardAccess, the
// pasteboard does not answer it.
- (BOOL)respondsToSelector:(SEL)selector {
  if (sel_isEqual(selector, @selector(accessBehavior))) {
    std::lock_guard<std::mutex> lock(PasteboardLock());
    return AccessBehavior() >= 0;
  }
  return [super respondsToSelector:selector];
}

- (NSInteger)accessBehavior {
  std::lock_guard<std::mutex> lock(PasteboardLock());
  return AccessBehavior();
}

- (int)changeCount {
  std::lock_guard<std::mutex> lock(PasteboardLock());
  return changeCount;
}

- (NSInteger)clearContents {
  std::lock_guard<std::mutex> lock(PasteboardLock());
  [PasteboardItems() removeAllObjects];
  return ++changeCount;
}

- (BOOL)writeObjects:(NSArray*)objects {
  std::lock_guard<std::mutex> lock(PasteboardLock());
  for (id object in objects) {
    if (![object isKindOfClass:[NSPasteboardItem class]]) {
      standin::Fault("writeObjects: given an object the stand-in does not write");
      return NO;
    }
    [PasteboardItems() addObject:object];
  }
  return YES;
}

- (NSArray*)pasteboardItems {
  std::lock_guard<std::mutex> lock(PasteboardLock());
  return [NSArray arrayWithArray:PasteboardItems()];
}

- (NSString*)stringForType:(NSString*)dataType {
  std::lock_guard<std::mutex> lock(PasteboardLock());
  for (NSPasteboardItem* item in PasteboardItems()) {
    NSData* data = [item dataForType:dataType];
    if (data != nil) return [[[NSString alloc] initWithData:data encoding:NSUTF8StringEncoding] autorelease];
  }
  return nil;
}

@end

@implementation NSPasteboardItem

- (id)init {
  self = [super init];
  if (self != nil) {
    _dataMap = [[NSMutableDictionary alloc] init];
    _types = [[NSMutableArray alloc] init];
  }
  return self;
}

- (void)dealloc {
  [_dataMap release];
  [_types release];
  [super dealloc];
}

- (NSArray*)types {
  return [NSArray arrayWithArray:_types];
}

- (BOOL)setData:(NSData*)data forType:(NSString*)type {
  if (data == nil || type == nil) {
    standin::Fault("setData:forType: given nil");
    return NO;
  }
  if (![_types containsObject:type]) [_types addObject:type];
  [_dataMap setObject:data forKey:type];
  return YES;
}

- (NSData*)dataForType:(NSString*)type {
  return [[[_dataMap objectForKey:type] retain] autorelease];
}

- (void)promiseType:(NSString*)type {
  if (![_types containsObject:type]) [_types addObject:type];
}

- (NSArray*)writableTypesForPasteboard:(NSPasteboard*)pasteboard {
  (void)pasteboard;
  return [self types];
}

- (id)pasteboardPropertyListForType:(NSString*)type {
  return [self dataForType:type];
}

+ (NSArray*)readableTypesForPasteboard:(NSPasteboard*)pasteboard {
  (void)pasteboard;
  return [NSArray array];
}

@end

@interface StandInScreen : NSScreen {
 @public
  NSRect rect;
}
@end

@implementation StandInScreen
- (NSRect)frame {
  return rect;
}
@end

@implementation NSScreen

+ (NSArray*)screens {
  NSMutableArray* screens = [NSMutableArray array];
  for (const CGRect& frame : standin::TheScreens().frames) {
    StandInScreen* screen = [[[StandInScreen alloc] init] autorelease];
    screen->rect = NSMakeRect(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
    [screens addObject:screen];
  }
  return screens;
}

@end

@implementation NSEvent

- (void)encodeWithCoder:(NSCoder*)coder {
  (void)coder;
}

- (id)initWithCoder:(NSCoder*)coder {
  (void)coder;
  return [super init];
}

- (id)copyWithZone:(NSZone*)zone {
  (void)zone;
  return [self retain];
}

+ (NSPoint)mouseLocation {
  return NSMakePoint(standin::TheScreens().pointer.x, standin::TheScreens().pointer.y);
}

@end
