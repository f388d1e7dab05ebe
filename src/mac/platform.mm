// The platform layer on macOS: each function is one direct framework call (or
// the few calls of one documented operation). Each that sends an Objective-C
// message runs inside its own autorelease pool, because the host's worker
// threads never exit and would otherwise keep every autoreleased object for
// the life of the process; the Core Foundation, accessibility and HID C calls
// autorelease nothing and have none.
// Built without ARC: retains and releases below are explicit.
#include "platform.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Foundation/Foundation.h>
#include <dlfcn.h>
#include <cstring>

namespace selection {
namespace platform {

namespace {

// A CFString of a NUL-terminated UTF-8 text, or null if it cannot be made;
// the caller releases it.
CFStringRef CreateCFString(const char* text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

// An Objective-C object handed to the backend as an owned value.
Value Retained(id object) {
  return object ? (Value)[object retain] : nullptr;
}

// IOHIDCheckAccess and IOHIDRequestAccess exist from macOS 10.15 on; they are
// looked up among the libraries already loaded (IOKit is linked), only after
// the version test has passed, so that the module loads on older systems.
using CheckAccessFunction = uint32_t (*)(uint32_t);
using RequestAccessFunction = bool (*)(uint32_t);

}  // namespace

// The last release of an Objective-C object runs its dealloc, which may
// autorelease in turn.
void Release(Value value) {
  @autoreleasepool {
    CFRelease(value);
  }
}

Kind KindOf(Value value) {
  CFTypeID type = CFGetTypeID(value);
  if (type == AXUIElementGetTypeID()) return Kind::kElement;
  if (type == CFArrayGetTypeID()) return Kind::kArray;
  if (type == CFStringGetTypeID()) return Kind::kString;
  return Kind::kOther;
}

Value CopyFrontmostApplication() {
  @autoreleasepool {
    return Retained([[NSWorkspace sharedWorkspace] frontmostApplication]);
  }
}

int32_t ProcessIdentifier(Value application) {
  @autoreleasepool {
    return [(NSRunningApplication*)application processIdentifier];
  }
}

Value CopyRunningApplication(int32_t pid) {
  @autoreleasepool {
    return Retained([NSRunningApplication runningApplicationWithProcessIdentifier:pid]);
  }
}

Value CopyExecutableFileName(Value application) {
  @autoreleasepool {
    NSURL* url = [(NSRunningApplication*)application executableURL];
    if (url == nil) return nullptr;
    NSString* name = [url lastPathComponent];
    return Retained(name != nil ? name : @"");
  }
}

Value CopyBundleIdentifier(Value application) {
  @autoreleasepool {
    return Retained([(NSRunningApplication*)application bundleIdentifier]);
  }
}

bool HasBundledFramework(Value application, const char* name) {
  @autoreleasepool {
    NSURL* bundle = [(NSRunningApplication*)application bundleURL];
    NSString* framework = [NSString stringWithUTF8String:name];
    if (bundle == nil || framework == nil) return false;
    NSURL* url = [[[bundle URLByAppendingPathComponent:@"Contents/Frameworks"]
        URLByAppendingPathComponent:framework] URLByAppendingPathExtension:@"framework"];
    NSString* path = [url path];
    return path != nil && [[NSFileManager defaultManager] fileExistsAtPath:path];
  }
}

size_t UTF8Length(Value string) {
  @autoreleasepool {
    return [(NSString*)string lengthOfBytesUsingEncoding:NSUTF8StringEncoding];
  }
}

// A string without a UTF-8 form has length 0 and no bytes to copy from.
void CopyUTF8(Value string, char* out, size_t length) {
  if (length == 0) return;
  @autoreleasepool {
    std::memcpy(out, [(NSString*)string UTF8String], length);
  }
}

size_t UTF16Length(Value string) {
  return string ? (size_t)CFStringGetLength((CFStringRef)string) : 0;
}

void CopyUTF16(Value string, char16_t* out, size_t length) {
  CFStringGetCharacters((CFStringRef)string, CFRangeMake(0, (CFIndex)length), (UniChar*)out);
}

bool IsProcessTrusted(bool prompt) {
  @autoreleasepool {
    id<NSCopying> key = (id<NSCopying>)kAXTrustedCheckOptionPrompt;
    id value = [NSNumber numberWithBool:prompt];
    NSDictionary* options = [NSDictionary dictionaryWithObjects:&value forKeys:&key count:1];
    return AXIsProcessTrustedWithOptions((CFDictionaryRef)options) != 0;
  }
}

Value CreateApplicationElement(int32_t pid) {
  return AXUIElementCreateApplication(pid);
}

AXResult SetAttributeValueTrue(Value element, const char* attribute) {
  CFStringRef name = CreateCFString(attribute);
  if (name == nullptr) return kAXErrorIllegalArgument;
  AXError result = AXUIElementSetAttributeValue((AXUIElementRef)element, name, kCFBooleanTrue);
  CFRelease(name);
  return result;
}

AXResult SetAttributeValueFalse(Value element, const char* attribute) {
  CFStringRef name = CreateCFString(attribute);
  if (name == nullptr) return kAXErrorIllegalArgument;
  AXError result = AXUIElementSetAttributeValue((AXUIElementRef)element, name, kCFBooleanFalse);
  CFRelease(name);
  return result;
}

AXResult SetAttributeValueString(Value element, const char* attribute, const std::string& utf8) {
  CFStringRef name = CreateCFString(attribute);
  if (name == nullptr) return kAXErrorIllegalArgument;
  CFStringRef text = CFStringCreateWithBytes(kCFAllocatorDefault, (const UInt8*)utf8.data(),
                                             (CFIndex)utf8.size(), kCFStringEncodingUTF8, false);
  AXError result = kAXErrorIllegalArgument;
  if (text != nullptr) {
    result = AXUIElementSetAttributeValue((AXUIElementRef)element, name, text);
    CFRelease(text);
  }
  CFRelease(name);
  return result;
}

AXResult IsAttributeSettable(Value element, const char* attribute, bool* out) {
  CFStringRef name = CreateCFString(attribute);
  if (name == nullptr) return kAXErrorIllegalArgument;
  Boolean settable = false;
  AXError result = AXUIElementIsAttributeSettable((AXUIElementRef)element, name, &settable);
  CFRelease(name);
  if (result == kAXErrorSuccess) *out = settable;
  return result;
}

AXResult CopyAttributeValue(Value element, const char* attribute, Value* out) {
  CFStringRef name = CreateCFString(attribute);
  if (name == nullptr) return kAXErrorIllegalArgument;
  AXError result = AXUIElementCopyAttributeValue((AXUIElementRef)element, name, (CFTypeRef*)out);
  CFRelease(name);
  return result;
}

AXResult CopyParameterizedAttributeValue(Value element, const char* attribute,
                                         Value parameter, Value* out) {
  CFStringRef name = CreateCFString(attribute);
  if (name == nullptr) return kAXErrorIllegalArgument;
  AXError result = AXUIElementCopyParameterizedAttributeValue(
      (AXUIElementRef)element, name, (CFTypeRef)parameter, (CFTypeRef*)out);
  CFRelease(name);
  return result;
}

long ArrayCount(Value array) {
  return CFArrayGetCount((CFArrayRef)array);
}

Value ArrayValueAtIndex(Value array, long index) {
  return CFArrayGetValueAtIndex((CFArrayRef)array, index);
}

bool EqualsString(Value value, const char* text) {
  CFStringRef constant = CreateCFString(text);
  if (constant == nullptr) return false;
  bool equal = CFEqual(value, constant);
  CFRelease(constant);
  return equal;
}

bool PointerLocation(double* x, double* y) {
  @autoreleasepool {
    NSArray* screens = [NSScreen screens];
    if ([screens count] == 0) return false;
    const NSPoint location = [NSEvent mouseLocation];
    // AppKit counts up from the bottom of the main display (the first screen).
    const NSRect main = [(NSScreen*)[screens objectAtIndex:0] frame];
    *x = location.x;
    *y = NSMaxY(main) - location.y;
  }
  return true;
}

bool SystemVersionAtLeast(int major, int minor, int patch) {
  @autoreleasepool {
    NSProcessInfo* info = [NSProcessInfo processInfo];
    // The test itself exists from 10.10 on; a system without it is older than any
    // version the backend asks about.
    if (![info respondsToSelector:@selector(isOperatingSystemAtLeastVersion:)]) return false;
    NSOperatingSystemVersion version = {major, minor, patch};
    return [info isOperatingSystemAtLeastVersion:version];
  }
}

// (Named so as not to meet the check() and require() macros of AssertMacros.h,
// which the framework headers bring in.)
int32_t HIDCheckAccess(uint32_t requestType) {
  auto checkAccess = (CheckAccessFunction)dlsym(RTLD_DEFAULT, "IOHIDCheckAccess");
  return checkAccess ? (int32_t)checkAccess(requestType) : 2;
}

bool HIDRequestAccess(uint32_t requestType) {
  auto requestAccess = (RequestAccessFunction)dlsym(RTLD_DEFAULT, "IOHIDRequestAccess");
  return requestAccess ? requestAccess(requestType) : false;
}

void OpenURL(const std::string& url) {
  @autoreleasepool {
    NSString* text = [NSString stringWithUTF8String:url.c_str()];
    NSURL* link = text != nil ? [NSURL URLWithString:text] : nil;
    if (link != nil) [[NSWorkspace sharedWorkspace] openURL:link];
  }
}

bool CurrentRunLoopIsMain() {
  return CFRunLoopGetCurrent() == CFRunLoopGetMain();
}

bool CurrentRunLoopIsRunning() {
  CFStringRef mode = CFRunLoopCopyCurrentMode(CFRunLoopGetCurrent());
  if (mode == nullptr) return false;
  CFRelease(mode);
  return true;
}

// What the turn runs (the workspace's updates among them) may autorelease,
// and the main thread of a host without a run loop has no pool of its own.
void RunCurrentRunLoopOnce() {
  @autoreleasepool {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
  }
}

namespace {

// What a signalled source and an observer's notification call: the target
// they were given, inside a pool of its own (the run loop's thread is the
// module's, with no pool around the loop).
void PerformSource(void* info) {
  @autoreleasepool {
    static_cast<NotificationTarget*>(info)->Notify();
  }
}

void DeliverNotification(AXObserverRef, AXUIElementRef, CFStringRef, void* refcon) {
  @autoreleasepool {
    static_cast<NotificationTarget*>(refcon)->Notify();
  }
}

}  // namespace

Value CopyCurrentRunLoop() {
  return CFRetain(CFRunLoopGetCurrent());
}

void RunCurrentRunLoop() {
  CFRunLoopRun();
}

void StopRunLoop(Value runLoop) {
  CFRunLoopStop((CFRunLoopRef)runLoop);
}

Value CreateRunLoopSource(NotificationTarget* target) {
  CFRunLoopSourceContext context = {};
  context.info = target;
  context.perform = PerformSource;
  return CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
}

void SignalRunLoopSource(Value runLoop, Value source) {
  CFRunLoopSourceSignal((CFRunLoopSourceRef)source);
  CFRunLoopWakeUp((CFRunLoopRef)runLoop);
}

void AddRunLoopSource(Value runLoop, Value source) {
  CFRunLoopAddSource((CFRunLoopRef)runLoop, (CFRunLoopSourceRef)source, kCFRunLoopDefaultMode);
}

void RemoveRunLoopSource(Value runLoop, Value source) {
  CFRunLoopRemoveSource((CFRunLoopRef)runLoop, (CFRunLoopSourceRef)source, kCFRunLoopDefaultMode);
}

AXResult CreateObserver(int32_t pid, Value* out) {
  return AXObserverCreate(pid, DeliverNotification, (AXObserverRef*)out);
}

AXResult AddObserverNotification(Value observer, Value element, const char* notification,
                                 NotificationTarget* target) {
  CFStringRef name = CreateCFString(notification);
  if (name == nullptr) return kAXErrorIllegalArgument;
  AXError result =
      AXObserverAddNotification((AXObserverRef)observer, (AXUIElementRef)element, name, target);
  CFRelease(name);
  return result;
}

AXResult RemoveObserverNotification(Value observer, Value element, const char* notification) {
  CFStringRef name = CreateCFString(notification);
  if (name == nullptr) return kAXErrorIllegalArgument;
  AXError result =
      AXObserverRemoveNotification((AXObserverRef)observer, (AXUIElementRef)element, name);
  CFRelease(name);
  return result;
}

Value ObserverRunLoopSource(Value observer) {
  return AXObserverGetRunLoopSource((AXObserverRef)observer);
}

// ---- The richer read: deadlines, where the selection is, the Copy fallback

AXResult SetMessagingTimeout(Value element, float seconds) {
  return AXUIElementSetMessagingTimeout((AXUIElementRef)element, seconds);
}

bool RectValue(Value value, double* x, double* y, double* width, double* height) {
  if (CFGetTypeID(value) != AXValueGetTypeID()) return false;
  CGRect rect;
  // By the constant older systems know, the same value as kAXValueTypeCGRect.
  if (!AXValueGetValue((AXValueRef)value, (AXValueType)kAXValueCGRectType, &rect)) return false;
  *x = rect.origin.x;
  *y = rect.origin.y;
  *width = rect.size.width;
  *height = rect.size.height;
  return true;
}

bool PointValue(Value value, double* x, double* y) {
  if (CFGetTypeID(value) != AXValueGetTypeID()) return false;
  CGPoint point;
  if (!AXValueGetValue((AXValueRef)value, (AXValueType)kAXValueCGPointType, &point)) return false;
  *x = point.x;
  *y = point.y;
  return true;
}

bool SizeValue(Value value, double* width, double* height) {
  if (CFGetTypeID(value) != AXValueGetTypeID()) return false;
  CGSize size;
  if (!AXValueGetValue((AXValueRef)value, (AXValueType)kAXValueCGSizeType, &size)) return false;
  *width = size.width;
  *height = size.height;
  return true;
}

bool RangeValue(Value value, long* location, long* length) {
  if (CFGetTypeID(value) != AXValueGetTypeID()) return false;
  CFRange range;
  if (!AXValueGetValue((AXValueRef)value, (AXValueType)kAXValueCFRangeType, &range)) return false;
  *location = range.location;
  *length = range.length;
  return true;
}

Value CreateRangeValue(long location, long length) {
  const CFRange range = CFRangeMake(location, length);
  return AXValueCreate((AXValueType)kAXValueCFRangeType, &range);
}

bool NumberValue(Value value, double* out) {
  if (CFGetTypeID(value) != CFNumberGetTypeID()) return false;
  return CFNumberGetValue((CFNumberRef)value, kCFNumberDoubleType, out);
}

bool BooleanValue(Value value, bool* out) {
  if (CFGetTypeID(value) != CFBooleanGetTypeID()) return false;
  *out = CFBooleanGetValue((CFBooleanRef)value);
  return true;
}

AXResult PerformAction(Value element, const char* action) {
  CFStringRef name = CreateCFString(action);
  if (name == nullptr) return kAXErrorIllegalArgument;
  AXError result = AXUIElementPerformAction((AXUIElementRef)element, name);
  CFRelease(name);
  return result;
}

// From a private event source, so that the keys held on the keyboard right
// now do not join in.
namespace {

// Command and the key `keyCode`, key down then key up, posted to `pid` alone
// from a private event source.
bool PostCommandKey(int32_t pid, uint16_t keyCode) {
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStatePrivate);
  if (source == nullptr) return false;
  CGEventRef down = CGEventCreateKeyboardEvent(source, (CGKeyCode)keyCode, true);
  CGEventRef up = CGEventCreateKeyboardEvent(source, (CGKeyCode)keyCode, false);
  const bool made = down != nullptr && up != nullptr;
  if (made) {
    CGEventSetFlags(down, kCGEventFlagMaskCommand);
    CGEventSetFlags(up, kCGEventFlagMaskCommand);
    CGEventPostToPid(pid, down);
    CGEventPostToPid(pid, up);
  }
  if (down != nullptr) CFRelease(down);
  if (up != nullptr) CFRelease(up);
  CFRelease(source);
  return made;
}

}  // namespace

bool PostCopyKeys(int32_t pid, uint16_t keyCode) { return PostCommandKey(pid, keyCode); }

bool PostPasteKeys(int32_t pid, uint16_t keyCode) { return PostCommandKey(pid, keyCode); }

namespace {

// The Text Input Source and Unicode keyboard-layout calls (HIToolbox and
// CarbonCore, loaded in every process that links AppKit), looked up at run
// time as Apple's documentation declares them: the module links no Carbon.
using CopyInputSourceFunction = CFTypeRef (*)();                       // TISCopyCurrentKeyboardLayoutInputSource
using InputSourcePropertyFunction = void* (*)(CFTypeRef, CFStringRef);  // TISGetInputSourceProperty
using KeyboardTypeFunction = uint8_t (*)();                             // LMGetKbdType
using KeyTranslateFunction = int32_t (*)(const void*, uint16_t, uint16_t, uint32_t, uint32_t,
                                         uint32_t, uint32_t*, unsigned long, unsigned long*,
                                         uint16_t*);                    // UCKeyTranslate
using SecureInputFunction = unsigned char (*)();                        // IsSecureEventInputEnabled
constexpr uint16_t kKeyActionDisplay = 3;      // kUCKeyActionDisplay
constexpr uint32_t kNoDeadKeys = 1u << 0;      // 1 << kUCKeyTranslateNoDeadKeysBit
constexpr uint32_t kCommandModifier = 1;       // (cmdKey >> 8) & 0xFF
constexpr uint16_t kKeyCodes = 128;

template <typename Function>
Function Lookup(const char* name) {
  return (Function)dlsym(RTLD_DEFAULT, name);
}

}  // namespace

int32_t KeyCodeForCharacter(char16_t character) {
  auto copySource = Lookup<CopyInputSourceFunction>("TISCopyCurrentKeyboardLayoutInputSource");
  auto property = Lookup<InputSourcePropertyFunction>("TISGetInputSourceProperty");
  auto keyboardType = Lookup<KeyboardTypeFunction>("LMGetKbdType");
  auto translate = Lookup<KeyTranslateFunction>("UCKeyTranslate");
  auto layoutKey = (const CFStringRef*)dlsym(RTLD_DEFAULT, "kTISPropertyUnicodeKeyLayoutData");
  if (!copySource || !property || !keyboardType || !translate || !layoutKey) return -1;
  CFTypeRef source = copySource();
  if (source == nullptr) return -1;
  int32_t found = -1;
  @autoreleasepool {
    id data = (id)property(source, *layoutKey);
    const void* layout = [data isKindOfClass:[NSData class]] ? [(NSData*)data bytes] : nullptr;
    const uint32_t type = keyboardType();
    for (uint16_t code = 0; layout != nullptr && code < kKeyCodes && found < 0; ++code) {
      uint32_t deadKeys = 0;
      uint16_t typed[4] = {0, 0, 0, 0};
      unsigned long length = 0;
      const int32_t status = translate(layout, code, kKeyActionDisplay, kCommandModifier, type,
                                       kNoDeadKeys, &deadKeys, 4, &length, typed);
      if (status == 0 && length == 1 && typed[0] == character) found = code;
    }
  }
  CFRelease(source);
  return found;
}

bool SecureInputEnabled() {
  auto enabled = Lookup<SecureInputFunction>("IsSecureEventInputEnabled");
  return enabled != nullptr && enabled() != 0;
}

int32_t PasteboardAccessBehavior() {
  @autoreleasepool {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    SEL behavior = NSSelectorFromString(@"accessBehavior");
    if (![pasteboard respondsToSelector:behavior]) return -1;
    using Getter = NSInteger (*)(id, SEL);
    return (int32_t)((Getter)[pasteboard methodForSelector:behavior])(pasteboard, behavior);
  }
}

long PasteboardChangeCount() {
  @autoreleasepool {
    return (long)[[NSPasteboard generalPasteboard] changeCount];
  }
}

// An array of items, each an array of (type, data) pairs in the item's order.
Value CopyPasteboardSnapshot() {
  @autoreleasepool {
    NSMutableArray* items = [[NSMutableArray alloc] init];
    for (NSPasteboardItem* item in [[NSPasteboard generalPasteboard] pasteboardItems]) {
      NSMutableArray* types = [NSMutableArray array];
      for (NSString* type in [item types]) {
        NSData* data = [item dataForType:type];
        if (data == nil) {  // promised data that did not come: no snapshot keeps it
          [items release];
          return nullptr;
        }
        [types addObject:[NSArray arrayWithObjects:type, data, nil]];
      }
      [items addObject:types];
    }
    return items;
  }
}

Value CopyPasteboardString() {
  @autoreleasepool {
    return Retained([[NSPasteboard generalPasteboard] stringForType:NSPasteboardTypeString]);
  }
}

bool RestorePasteboard(Value snapshot, const char* marker) {
  @autoreleasepool {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    NSArray* saved = (NSArray*)snapshot;
    if ([saved count] == 0) return true;
    NSMutableArray* items = [NSMutableArray arrayWithCapacity:[saved count]];
    for (NSArray* types in saved) {
      NSPasteboardItem* item = [[[NSPasteboardItem alloc] init] autorelease];
      for (NSArray* pair in types) {
        [item setData:[pair objectAtIndex:1] forType:[pair objectAtIndex:0]];
      }
      [items addObject:item];
    }
    NSString* type = [NSString stringWithUTF8String:marker];
    NSPasteboardItem* first = [items objectAtIndex:0];
    if (type != nil && ![[first types] containsObject:type]) {
      [first setData:[NSData data] forType:type];
    }
    return [pasteboard writeObjects:items];
  }
}

bool WritePasteboardString(const std::string& utf8, const char* marker) {
  @autoreleasepool {
    NSData* bytes = [NSData dataWithBytes:utf8.data() length:utf8.size()];
    NSString* text = [[[NSString alloc] initWithData:bytes encoding:NSUTF8StringEncoding] autorelease];
    NSString* type = [NSString stringWithUTF8String:marker];
    if (text == nil || type == nil) return false;  // not UTF-8: no plain text of it
    NSPasteboardItem* item = [[[NSPasteboardItem alloc] init] autorelease];
    [item setData:bytes forType:NSPasteboardTypeString];
    [item setData:[NSData data] forType:type];
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    return [pasteboard writeObjects:[NSArray arrayWithObject:item]];
  }
}

namespace {

const char* const kPermissionNotification = "com.apple.accessibility.api";

void DeliverPermission(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                       CFDictionaryRef) {
  @autoreleasepool {
    static_cast<NotificationTarget*>(observer)->Notify();
  }
}

}  // namespace

bool AddPermissionObserver(NotificationTarget* target) {
  CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
  CFStringRef name = CreateCFString(kPermissionNotification);
  if (center == nullptr || name == nullptr) {
    if (name != nullptr) CFRelease(name);
    return false;
  }
  CFNotificationCenterAddObserver(center, target, DeliverPermission, name, nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
  CFRelease(name);
  return true;
}

void RemovePermissionObserver(NotificationTarget* target) {
  CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
  CFStringRef name = CreateCFString(kPermissionNotification);
  if (center != nullptr && name != nullptr) {
    CFNotificationCenterRemoveObserver(center, target, name, nullptr);
  }
  if (name != nullptr) CFRelease(name);
}

}  // namespace platform
}  // namespace selection
