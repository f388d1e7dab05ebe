// The stand-in frameworks: CoreFoundation's calls over GNUstep's objects, the
// accessibility API, IOKit's HID access, the run loops, NSWorkspace,
// NSRunningApplication and the system version test, each answering from the
// installed StandInDesktop. Built without ARC, as the macOS layer is.
#include "standin.h"

#import <Foundation/NSDebug.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace {

std::mutex& FaultLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<std::string>& FaultList() {
  static std::vector<std::string>* faults = new std::vector<std::string>;
  return *faults;
}

std::atomic<void*> installed{nullptr};
std::atomic<bool> faultsFatal{false};

}  // namespace

// A program may define this to give the desktop installed at the first call.
extern "C" __attribute__((weak)) id<StandInDesktop> StandInFirstDesktop();

namespace {

id<StandInDesktop> Desktop() {
  static std::once_flag first;
  if (StandInFirstDesktop != nullptr) {
    std::call_once(first, [] {
      if (installed.load() == nullptr) standin::SetDesktop(StandInFirstDesktop());
    });
  }
  id<StandInDesktop> desktop = (id<StandInDesktop>)installed.load();
  if (desktop == nil) standin::Fault("a framework call with no desktop installed");
  return desktop;
}

// Type ids, one per kind the macOS layer tells apart, and one for the rest.
enum : CFTypeID {
  kOtherTypeID = 1,
  kElementTypeID,
  kArrayTypeID,
  kStringTypeID,
  kDictionaryTypeID,
  kBooleanTypeID,
};

}  // namespace

// The two CFBoolean constants; immortal, as on a Mac.
struct __CFBoolean {
  bool value;
};
static const __CFBoolean booleanTrue = {true};
static const __CFBoolean booleanFalse = {false};
const CFBooleanRef kCFBooleanTrue = &booleanTrue;
const CFBooleanRef kCFBooleanFalse = &booleanFalse;

const CFAllocatorRef kCFAllocatorDefault = nullptr;
CFStringRef kAXTrustedCheckOptionPrompt = (CFStringRef) @"AXTrustedCheckOptionPrompt";
const CFRunLoopMode kCFRunLoopDefaultMode = (CFRunLoopMode) @"kCFRunLoopDefaultMode";
const CFRunLoopMode kCFRunLoopCommonModes = (CFRunLoopMode) @"kCFRunLoopCommonModes";

namespace {

bool IsBoolean(CFTypeRef cf) { return cf == kCFBooleanTrue || cf == kCFBooleanFalse; }

// An object that answers as an element does (the GNU runtime's protocol
// objects are not unique across files, so conformance is told by behaviour).
bool IsElement(CFTypeRef cf) {
  return !IsBoolean(cf) && [(id)cf respondsToSelector:@selector(copyAttribute:value:)];
}

// The object behind a CF value, or nil (with a fault) for null.
id Object(CFTypeRef cf, const char* op) {
  if (cf == nullptr) standin::Fault(std::string(op) + " given null");
  return (id)cf;
}

// The object behind a CF value when it is of the kind `is` tells, else nil
// with a fault naming the kind (`noun`).
template <typename Is>
id OfKind(CFTypeRef cf, const char* op, const char* noun, Is is) {
  id object = Object(cf, op);
  if (object == nil) return nil;
  if (IsBoolean(cf) || !is(object)) {
    standin::Fault(std::string(op) + " given a value that is not " + noun);
    return nil;
  }
  return object;
}

id<StandInElement> ElementOf(AXUIElementRef element, const char* op) {
  return OfKind(element, op, "an element", [element](id) { return IsElement(element); });
}

NSString* StringOf(CFStringRef string, const char* op) {
  return OfKind(string, op, "a string", [](id o) { return [o isKindOfClass:[NSString class]]; });
}

NSArray* ArrayOf(CFArrayRef array, const char* op) {
  return OfKind(array, op, "an array", [](id o) { return [o isKindOfClass:[NSArray class]]; });
}

// A Copy call's out-parameter: present, and empty on entry (a value held
// there would be overwritten and lost).
bool OutParameterUsable(CFTypeRef* out, const char* op) {
  if (out == nullptr) {
    standin::Fault(std::string(op) + " given no out-parameter");
    return false;
  }
  if (*out != nullptr) standin::Fault(std::string(op) + " given an out-parameter that holds a value");
  return true;
}

}  // namespace

// ---- CoreFoundation

void CFRelease(CFTypeRef cf) {
  @autoreleasepool {
    id object = Object(cf, "CFRelease");
    if (object != nil && !IsBoolean(cf)) [object release];
  }
}

CFTypeRef CFRetain(CFTypeRef cf) {
  id object = Object(cf, "CFRetain");
  if (object != nil && !IsBoolean(cf)) [object retain];
  return cf;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  id object = Object(cf, "CFGetRetainCount");
  if (object == nil) return 0;
  return IsBoolean(cf) ? 1 : (CFIndex)[object retainCount];
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  @autoreleasepool {
    id object = Object(cf, "CFGetTypeID");
    if (object == nil) return 0;
    if (IsBoolean(cf)) return kBooleanTypeID;
    if (IsElement(cf)) return kElementTypeID;
    if ([object isKindOfClass:[NSArray class]]) return kArrayTypeID;
    if ([object isKindOfClass:[NSString class]]) return kStringTypeID;
    if ([object isKindOfClass:[NSDictionary class]]) return kDictionaryTypeID;
    return kOtherTypeID;
  }
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  @autoreleasepool {
    id first = Object(cf1, "CFEqual");
    id second = Object(cf2, "CFEqual");
    if (first == nil || second == nil) return false;
    if (IsBoolean(cf1) || IsBoolean(cf2)) return cf1 == cf2;
    return [first isEqual:second];
  }
}

CFTypeID CFBooleanGetTypeID(void) { return kBooleanTypeID; }
CFTypeID CFStringGetTypeID(void) { return kStringTypeID; }
CFTypeID CFArrayGetTypeID(void) { return kArrayTypeID; }
CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryTypeID; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding) {
  @autoreleasepool {
    if (alloc != kCFAllocatorDefault) standin::Fault("CFStringCreateWithCString given an allocator");
    if (cStr == nullptr) {
      standin::Fault("CFStringCreateWithCString given null");
      return nullptr;
    }
    if (encoding != kCFStringEncodingUTF8) {
      standin::Fault("CFStringCreateWithCString given an encoding other than UTF-8");
      return nullptr;
    }
    // Null for bytes that are not UTF-8, as on a Mac.
    return (CFStringRef)[[NSString alloc] initWithUTF8String:cStr];
  }
}

CFIndex CFStringGetLength(CFStringRef theString) {
  @autoreleasepool {
    NSString* string = StringOf(theString, "CFStringGetLength");
    return string ? (CFIndex)[string length] : 0;
  }
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
  @autoreleasepool {
    NSString* string = StringOf(theString, "CFStringGetCharacters");
    if (string == nil) return;
    if (range.location < 0 || range.length < 0 ||
        range.location + range.length > (CFIndex)[string length]) {
      standin::Fault("CFStringGetCharacters given a range outside the string");
      return;
    }
    if (buffer == nullptr && range.length > 0) {
      standin::Fault("CFStringGetCharacters given no buffer");
      return;
    }
    [string getCharacters:buffer range:NSMakeRange(range.location, range.length)];
  }
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
  @autoreleasepool {
    NSArray* array = ArrayOf(theArray, "CFArrayGetCount");
    return array ? (CFIndex)[array count] : 0;
  }
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  @autoreleasepool {
    NSArray* array = ArrayOf(theArray, "CFArrayGetValueAtIndex");
    if (array == nil) return nullptr;
    if (idx < 0 || idx >= (CFIndex)[array count]) {
      standin::Fault("CFArrayGetValueAtIndex given index " + std::to_string(idx) + " of " +
                     std::to_string([array count]));
      return nullptr;
    }
    return [array objectAtIndex:(NSUInteger)idx];
  }
}

// ---- Run loops

struct __CFRunLoop {
  bool running = false;
};

namespace {

// STAND_IN_MAIN_RUN_LOOP_RUNNING set: the host runs the main loop (as
// Electron does), from the start.
__CFRunLoop mainLoop = {std::getenv("STAND_IN_MAIN_RUN_LOOP_RUNNING") != nullptr};
thread_local __CFRunLoop threadLoop;
std::atomic<int> mainTurns{0};

}  // namespace

CFRunLoopRef CFRunLoopGetCurrent(void) { return standin::OnMainThread() ? &mainLoop : &threadLoop; }

CFRunLoopRef CFRunLoopGetMain(void) { return &mainLoop; }

CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl) {
  if (rl == nullptr) {
    standin::Fault("CFRunLoopCopyCurrentMode given null");
    return nullptr;
  }
  if (!rl->running) return nullptr;
  return (CFRunLoopMode)[[NSString alloc] initWithFormat:@"%@", (id)kCFRunLoopDefaultMode];
}

// A turn runs the work waiting on the loop in the caller's autorelease pool,
// as a Mac's does: here the workspace's update, which leaves its notification
// autoreleased there.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  @autoreleasepool {
    NSString* name = StringOf(mode, "CFRunLoopRunInMode");
    if (name != nil && ![name isEqual:(id)kCFRunLoopDefaultMode]) {
      standin::Fault("CFRunLoopRunInMode given a mode other than the default mode");
    }
    if (seconds != 0) standin::Fault("CFRunLoopRunInMode given a time to wait");
    if (!returnAfterSourceHandled) {
      standin::Fault("CFRunLoopRunInMode not told to return after one source");
    }
    if (loop->running) standin::Fault("CFRunLoopRunInMode inside a turn of the same loop");
    if (loop != &mainLoop) {
      standin::Fault("CFRunLoopRunInMode on a thread other than the main thread");
      return kCFRunLoopRunTimedOut;
    }
  }
  ++mainTurns;
  id<StandInDesktop> desktop = Desktop();
  if ([desktop respondsToSelector:@selector(mainRunLoopTurned)]) [desktop mainRunLoopTurned];
  [NSNotification notificationWithName:@"NSWorkspaceDidActivateApplicationNotification"
                                object:[NSWorkspace sharedWorkspace]];
  return kCFRunLoopRunTimedOut;
}

// ---- Accessibility

CFTypeID AXUIElementGetTypeID(void) { return kElementTypeID; }

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  @autoreleasepool {
    BOOL prompt = NO;
    if (options != nullptr) {
      NSDictionary* dictionary = (NSDictionary*)options;
      id value = [dictionary isKindOfClass:[NSDictionary class]]
                     ? [dictionary objectForKey:(id)kAXTrustedCheckOptionPrompt]
                     : nil;
      if (value == nil || [dictionary count] != 1 || ![value isKindOfClass:[NSNumber class]]) {
        standin::Fault("AXIsProcessTrustedWithOptions given options other than one prompt flag");
      } else {
        prompt = [value boolValue];
      }
    }
    return [Desktop() isProcessTrusted:prompt];
  }
}

Boolean AXIsProcessTrusted(void) { return AXIsProcessTrustedWithOptions(nullptr); }

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
  @autoreleasepool {
    return (AXUIElementRef)[Desktop() newApplicationElement:pid];
  }
}

AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value) {
  @autoreleasepool {
    id<StandInElement> target = ElementOf(element, "AXUIElementSetAttributeValue");
    NSString* name = StringOf(attribute, "AXUIElementSetAttributeValue");
    if (target == nil || name == nil || value == nullptr) return kAXErrorIllegalArgument;
    return [target setAttribute:name value:(id)value];
  }
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value) {
  @autoreleasepool {
    id<StandInElement> target = ElementOf(element, "AXUIElementCopyAttributeValue");
    NSString* name = StringOf(attribute, "AXUIElementCopyAttributeValue");
    if (!OutParameterUsable(value, "AXUIElementCopyAttributeValue") || target == nil ||
        name == nil) {
      return kAXErrorIllegalArgument;
    }
    id result = nil;
    AXError error = [target copyAttribute:name value:&result];
    *value = (CFTypeRef)result;
    return error;
  }
}

AXError AXUIElementCopyParameterizedAttributeValue(AXUIElementRef element,
                                                   CFStringRef parameterizedAttribute,
                                                   CFTypeRef parameter, CFTypeRef* result) {
  @autoreleasepool {
    const char* op = "AXUIElementCopyParameterizedAttributeValue";
    id<StandInElement> target = ElementOf(element, op);
    NSString* name = StringOf(parameterizedAttribute, op);
    id argument = Object(parameter, op);
    if (!OutParameterUsable(result, op) || target == nil || name == nil || argument == nil) {
      return kAXErrorIllegalArgument;
    }
    id answer = nil;
    AXError error = [target copyParameterizedAttribute:name parameter:argument value:&answer];
    *result = (CFTypeRef)answer;
    return error;
  }
}

// ---- IOKit: exported, for the macOS layer finds these with dlsym.

namespace {

void CheckHIDSystem(const char* op) {
  NSOperatingSystemVersion catalina = {10, 15, 0};
  if (![Desktop() isOperatingSystemAtLeastVersion:catalina]) {
    standin::Fault(std::string(op) + " on a system older than 10.15, which lacks it");
  }
}

}  // namespace

__attribute__((visibility("default"))) IOHIDAccessType IOHIDCheckAccess(
    IOHIDRequestType requestType) {
  @autoreleasepool {
    CheckHIDSystem("IOHIDCheckAccess");
    return [Desktop() checkAccess:requestType];
  }
}

__attribute__((visibility("default"))) bool IOHIDRequestAccess(IOHIDRequestType requestType) {
  @autoreleasepool {
    CheckHIDSystem("IOHIDRequestAccess");
    return [Desktop() requestAccess:requestType];
  }
}

// ---- AppKit and Foundation

@implementation NSWorkspace

+ (NSWorkspace*)sharedWorkspace {
  static NSWorkspace* shared = [[NSWorkspace alloc] init];
  return shared;
}

- (BOOL)openURL:(NSURL*)url {
  if (url == nil) standin::Fault("openURL: given nil");
  [Desktop() openURL:url];
  return YES;
}

@end

@implementation NSWorkspace (NSWorkspaceRunningApplications)

- (NSRunningApplication*)frontmostApplication {
  return [Desktop() frontmostApplication];
}

@end

// The application object; the desktops' own subclasses give its answers.
@implementation NSRunningApplication

+ (id)runningApplicationWithProcessIdentifier:(pid_t)pid {
  return [Desktop() runningApplicationWithProcessIdentifier:pid];
}

- (pid_t)processIdentifier {
  return 0;
}

- (NSURL*)executableURL {
  return nil;
}

- (NSString*)bundleIdentifier {
  return nil;
}

@end

@implementation NSProcessInfo (OperatingSystemVersion)

- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version {
  return [Desktop() isOperatingSystemAtLeastVersion:version];
}

@end

// ---- Control

namespace standin {

void SetDesktop(id<StandInDesktop> desktop) {
  [desktop retain];
  [(id)installed.exchange((void*)desktop) release];
}

std::vector<std::string> Faults() {
  std::lock_guard<std::mutex> lock(FaultLock());
  return FaultList();
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(FaultLock());
  FaultList().clear();
}

void SetFaultsFatal(bool fatal) { faultsFatal = fatal; }

void Fault(const std::string& text) {
  if (faultsFatal) {
    std::fprintf(stderr, "stand-in frameworks: %s\n", text.c_str());
    std::abort();
  }
  std::lock_guard<std::mutex> lock(FaultLock());
  FaultList().push_back(text);
}

void SetCurrentRunLoopRunning(bool running) { CFRunLoopGetCurrent()->running = running; }

int MainRunLoopTurns() { return mainTurns.load(); }

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

std::map<std::string, int> LiveObjects() {
  std::map<std::string, int> live;
  Class* classes = GSDebugAllocationClassList();
  for (Class* c = classes; c != nullptr && *c != Nil; ++c) {
    live[class_getName(*c)] = GSDebugAllocationCount(*c);
  }
  return live;
}

std::string Changes(const std::map<std::string, int>& before,
                    const std::map<std::string, int>& after) {
  std::ostringstream changes;
  for (const auto& [name, count] : after) {
    auto earlier = before.find(name);
    const int was = earlier == before.end() ? 0 : earlier->second;
    if (count != was) changes << name << ": " << was << " -> " << count << "\n";
  }
  for (const auto& [name, count] : before) {
    if (after.count(name) == 0 && count != 0) changes << name << ": " << count << " -> 0\n";
  }
  return changes.str();
}

}  // namespace standin
