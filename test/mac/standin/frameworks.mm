// The stand-in frameworks: CoreFoundation's calls over GNUstep's objects, the
// accessibility API, IOKit's HID access, the run loops, NSWorkspace,
// NSRunningApplication and the system version test, each answering from the
// installed StandInDesktop. Built without ARC, as the macOS layer is.
#include "standin.h"
#include "read.h"

#import <Foundation/NSDebug.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <set>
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

// ---- Run loops: their state, which one lock guards

// A thread's run loop: a plain struct, not an object, so CFRetain and
// CFRelease count its retains, which must balance by the time it goes away.
struct __CFRunLoop {
  explicit __CFRunLoop(bool running_at_start = false);
  ~__CFRunLoop();
  bool running = false;
  bool stopped = false;
  long retains = 0;
  std::vector<id> sources;  // StandInRunLoopSource, retained while attached
  std::condition_variable wake;
};

namespace {

std::mutex& LoopLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<const void*>& Loops() {
  static std::set<const void*>* loops = new std::set<const void*>;
  return *loops;
}

bool IsRunLoop(CFTypeRef cf) {
  std::lock_guard<std::mutex> lock(LoopLock());
  return Loops().count(cf) != 0;
}

// A retain or release of a run loop; false when `cf` is none.
bool CountRunLoopRetain(CFTypeRef cf, long change, const char* op) {
  std::lock_guard<std::mutex> lock(LoopLock());
  if (Loops().count(cf) == 0) return false;
  auto* loop = (__CFRunLoop*)cf;
  if (loop->retains + change < 0) {
    standin::Fault(std::string(op) + " of a run loop more often than it was retained");
    return true;
  }
  loop->retains += change;
  return true;
}

}  // namespace

__CFRunLoop::__CFRunLoop(bool running_at_start) : running(running_at_start) {
  std::lock_guard<std::mutex> lock(LoopLock());
  Loops().insert(this);
}

__CFRunLoop::~__CFRunLoop() {
  std::lock_guard<std::mutex> lock(LoopLock());
  Loops().erase(this);
  if (retains != 0) standin::Fault("a run loop still retained when its thread ended");
  if (!sources.empty()) standin::Fault("a run loop with sources still attached when its thread ended");
}

// ---- CoreFoundation

void CFRelease(CFTypeRef cf) {
  @autoreleasepool {
    id object = Object(cf, "CFRelease");
    if (object == nil || IsBoolean(cf) || CountRunLoopRetain(cf, -1, "CFRelease")) return;
    [object release];
  }
}

CFTypeRef CFRetain(CFTypeRef cf) {
  id object = Object(cf, "CFRetain");
  if (object != nil && !IsBoolean(cf) && !CountRunLoopRetain(cf, 1, "CFRetain")) [object retain];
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
    if ([object isKindOfClass:[NSNumber class]]) return standin::kNumberTypeID;
    if (standin::IsAXValue(object)) return standin::kAXValueTypeID;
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

CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
  @autoreleasepool {
    if (alloc != kCFAllocatorDefault) standin::Fault("CFStringCreateWithBytes given an allocator");
    if (bytes == nullptr && numBytes != 0) {
      standin::Fault("CFStringCreateWithBytes given null");
      return nullptr;
    }
    if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation) {
      standin::Fault("CFStringCreateWithBytes given an encoding other than plain UTF-8");
      return nullptr;
    }
    // Null for bytes that are not UTF-8, as on a Mac; a NUL inside is kept.
    return (CFStringRef)[[NSString alloc] initWithBytes:bytes length:(NSUInteger)numBytes
                                               encoding:NSUTF8StringEncoding];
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

namespace {

// STAND_IN_MAIN_RUN_LOOP_RUNNING set: the host runs the main loop (as
// Electron does), from the start.
__CFRunLoop& mainLoop = *new __CFRunLoop(std::getenv("STAND_IN_MAIN_RUN_LOOP_RUNNING") != nullptr);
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

// A run-loop source: a version 0 source made by CFRunLoopSourceCreate, or an
// observer's, which delivers the notifications posted to it.
@interface StandInRunLoopSource : NSObject {
 @public
  CFRunLoopSourceContext context;
  BOOL signalled;              // guarded by LoopLock
  __CFRunLoop* loop;           // the loop it is attached to, or null; guarded by LoopLock
  id observer;                 // an observer's source: that observer (not retained)
}
- (void)perform;
@end

@interface StandInObserver : NSObject {
 @public
  pid_t pid;
  AXObserverCallback callback;
  StandInRunLoopSource* source;
  struct Registration {
    id element;        // retained
    NSString* name;    // retained
    void* refcon;
  };
  std::vector<Registration> registrations;  // guarded by LoopLock
  std::vector<Registration> pending;        // deliveries waiting, retained; guarded by LoopLock
}
- (void)deliver;
@end

namespace {

std::set<StandInObserver*>& Observers() {  // guarded by LoopLock
  static std::set<StandInObserver*>* observers = new std::set<StandInObserver*>;
  return *observers;
}

bool IsDefaultMode(CFRunLoopMode mode, const char* op) {
  NSString* name = StringOf(mode, op);
  if (name != nil && ![name isEqual:(id)kCFRunLoopDefaultMode]) {
    standin::Fault(std::string(op) + " given a mode other than the default mode");
    return false;
  }
  return name != nil;
}

StandInRunLoopSource* SourceOf(CFRunLoopSourceRef source, const char* op) {
  return OfKind(source, op, "a run-loop source",
                [](id o) { return [o isKindOfClass:[StandInRunLoopSource class]]; });
}

StandInObserver* ObserverOf(AXObserverRef observer, const char* op) {
  return OfKind(observer, op, "an observer",
                [](id o) { return [o isKindOfClass:[StandInObserver class]]; });
}

bool UsableLoop(CFRunLoopRef rl, const char* op) {
  if (rl == nullptr || !IsRunLoop(rl)) {
    standin::Fault(std::string(op) + " given a value that is not a run loop");
    return false;
  }
  return true;
}

}  // namespace

@implementation StandInRunLoopSource

- (void)perform {
  if (observer != nil) {
    [(StandInObserver*)observer deliver];
  } else if (context.perform != nullptr) {
    context.perform(context.info);
  }
}

- (void)dealloc {
  if (context.release != nullptr) context.release(context.info);
  [super dealloc];
}

@end

@implementation StandInObserver

// Calls the callback for each delivery still registered when its turn comes.
- (void)deliver {
  std::vector<Registration> deliveries;
  {
    std::lock_guard<std::mutex> lock(LoopLock());
    deliveries.swap(pending);
  }
  for (const Registration& delivery : deliveries) {
    bool registered = false;
    {
      std::lock_guard<std::mutex> lock(LoopLock());
      for (const Registration& r : registrations) {
        registered = registered || (r.element == delivery.element && [r.name isEqual:delivery.name] &&
                                    r.refcon == delivery.refcon);
      }
    }
    if (registered) {
      callback((AXObserverRef)self, (AXUIElementRef)delivery.element, (CFStringRef)delivery.name,
               delivery.refcon);
    }
    [delivery.element release];
    [delivery.name release];
  }
}

- (void)dealloc {
  {
    std::lock_guard<std::mutex> lock(LoopLock());
    Observers().erase(self);
    source->observer = nil;
  }
  for (const Registration& r : registrations) {
    [r.element release];
    [r.name release];
  }
  for (const Registration& r : pending) {
    [r.element release];
    [r.name release];
  }
  [source release];
  [super dealloc];
}

@end

void CFRunLoopRun(void) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::unique_lock<std::mutex> lock(LoopLock());
  if (loop->running) {
    standin::Fault("CFRunLoopRun inside a turn of the same loop");
    return;
  }
  loop->running = true;
  while (!loop->stopped && !loop->sources.empty()) {
    StandInRunLoopSource* ready = nil;
    for (id source : loop->sources) {
      if (((StandInRunLoopSource*)source)->signalled) {
        ready = (StandInRunLoopSource*)source;
        break;
      }
    }
    if (ready == nil) {
      loop->wake.wait(lock);
      continue;
    }
    ready->signalled = NO;
    [ready retain];
    lock.unlock();
    @autoreleasepool {
      [ready perform];
    }
    [ready release];
    lock.lock();
  }
  loop->stopped = false;
  loop->running = false;
}

void CFRunLoopStop(CFRunLoopRef rl) {
  if (!UsableLoop(rl, "CFRunLoopStop")) return;
  std::lock_guard<std::mutex> lock(LoopLock());
  rl->stopped = true;
  rl->wake.notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
  if (!UsableLoop(rl, "CFRunLoopWakeUp")) return;
  std::lock_guard<std::mutex> lock(LoopLock());
  rl->wake.notify_all();
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex,
                                         CFRunLoopSourceContext* context) {
  if (allocator != kCFAllocatorDefault) standin::Fault("CFRunLoopSourceCreate given an allocator");
  if (context == nullptr || context->version != 0 || context->perform == nullptr) {
    standin::Fault("CFRunLoopSourceCreate given no version 0 context with a perform callback");
    return nullptr;
  }
  StandInRunLoopSource* source = [[StandInRunLoopSource alloc] init];
  source->context = *context;
  if (context->retain != nullptr) source->context.info = (void*)context->retain(context->info);
  return (CFRunLoopSourceRef)source;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
  StandInRunLoopSource* signalled = SourceOf(source, "CFRunLoopSourceSignal");
  if (signalled == nil) return;
  std::lock_guard<std::mutex> lock(LoopLock());
  signalled->signalled = YES;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  @autoreleasepool {
    StandInRunLoopSource* added = SourceOf(source, "CFRunLoopAddSource");
    if (!UsableLoop(rl, "CFRunLoopAddSource") || added == nil ||
        !IsDefaultMode(mode, "CFRunLoopAddSource")) {
      return;
    }
    std::lock_guard<std::mutex> lock(LoopLock());
    if (added->loop == rl) return;  // already there
    if (added->loop != nullptr) {
      standin::Fault("CFRunLoopAddSource given a source attached to another run loop");
      return;
    }
    added->loop = rl;
    rl->sources.push_back([added retain]);
    rl->wake.notify_all();
  }
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  @autoreleasepool {
    StandInRunLoopSource* removed = SourceOf(source, "CFRunLoopRemoveSource");
    if (!UsableLoop(rl, "CFRunLoopRemoveSource") || removed == nil ||
        !IsDefaultMode(mode, "CFRunLoopRemoveSource")) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(LoopLock());
      if (removed->loop != rl) return;  // not there
      removed->loop = nullptr;
      auto& sources = rl->sources;
      for (auto it = sources.begin(); it != sources.end(); ++it) {
        if (*it == removed) {
          sources.erase(it);
          break;
        }
      }
      rl->wake.notify_all();
    }
    [removed release];
  }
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

AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute,
                                       Boolean* settable) {
  @autoreleasepool {
    id<StandInElement> target = ElementOf(element, "AXUIElementIsAttributeSettable");
    NSString* name = StringOf(attribute, "AXUIElementIsAttributeSettable");
    if (settable == nullptr) standin::Fault("AXUIElementIsAttributeSettable given no out-value");
    if (target == nil || name == nil || settable == nullptr) return kAXErrorIllegalArgument;
    if (![target respondsToSelector:@selector(isSettable:answer:)]) {
      return kAXErrorAttributeUnsupported;
    }
    BOOL answer = NO;
    AXError error = [target isSettable:name answer:&answer];
    if (error == kAXErrorSuccess) *settable = answer;
    return error;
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

// ---- Accessibility observers

AXError AXObserverCreate(pid_t application, AXObserverCallback callback,
                         AXObserverRef* outObserver) {
  if (!OutParameterUsable((CFTypeRef*)outObserver, "AXObserverCreate") || callback == nullptr) {
    if (callback == nullptr) standin::Fault("AXObserverCreate given no callback");
    return kAXErrorIllegalArgument;
  }
  if (application <= 0) return kAXErrorIllegalArgument;
  StandInObserver* observer = [[StandInObserver alloc] init];
  observer->pid = application;
  observer->callback = callback;
  observer->source = [[StandInRunLoopSource alloc] init];
  observer->source->observer = observer;
  {
    std::lock_guard<std::mutex> lock(LoopLock());
    Observers().insert(observer);
  }
  *outObserver = (AXObserverRef)observer;
  return kAXErrorSuccess;
}

AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element,
                                  CFStringRef notification, void* refcon) {
  @autoreleasepool {
    const char* op = "AXObserverAddNotification";
    StandInObserver* target = ObserverOf(observer, op);
    id<StandInElement> from = ElementOf(element, op);
    NSString* name = StringOf(notification, op);
    if (target == nil || from == nil || name == nil) return kAXErrorIllegalArgument;
    std::lock_guard<std::mutex> lock(LoopLock());
    for (const auto& r : target->registrations) {
      if (r.element == from && [r.name isEqual:name]) return kAXErrorNotificationAlreadyRegistered;
    }
    target->registrations.push_back({[(id)from retain], [name copy], refcon});
    return kAXErrorSuccess;
  }
}

AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element,
                                     CFStringRef notification) {
  @autoreleasepool {
    const char* op = "AXObserverRemoveNotification";
    StandInObserver* target = ObserverOf(observer, op);
    id<StandInElement> from = ElementOf(element, op);
    NSString* name = StringOf(notification, op);
    if (target == nil || from == nil || name == nil) return kAXErrorIllegalArgument;
    id element_held = nil;
    NSString* name_held = nil;
    {
      std::lock_guard<std::mutex> lock(LoopLock());
      auto& registrations = target->registrations;
      for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (it->element == from && [it->name isEqual:name]) {
          element_held = it->element;
          name_held = it->name;
          registrations.erase(it);
          break;
        }
      }
    }
    if (element_held == nil) return kAXErrorNotificationNotRegistered;
    [element_held release];
    [name_held release];
    return kAXErrorSuccess;
  }
}

CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer) {
  StandInObserver* target = ObserverOf(observer, "AXObserverGetRunLoopSource");
  return target ? (CFRunLoopSourceRef)target->source : nullptr;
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

- (NSURL*)bundleURL {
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

int PostNotification(pid_t pid, const std::string& name) {
  @autoreleasepool {
    NSString* posted = [NSString stringWithUTF8String:name.c_str()];
    std::lock_guard<std::mutex> lock(LoopLock());
    int observers = 0;
    for (StandInObserver* observer : Observers()) {
      if (observer->pid != pid) continue;
      bool delivered = false;
      for (const auto& r : observer->registrations) {
        if (![r.name isEqual:posted]) continue;
        observer->pending.push_back({[r.element retain], [r.name retain], r.refcon});
        delivered = true;
      }
      if (!delivered) continue;
      ++observers;
      observer->source->signalled = YES;
      if (observer->source->loop != nullptr) observer->source->loop->wake.notify_all();
    }
    return observers;
  }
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
