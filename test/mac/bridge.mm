// The stand-in frameworks backed by the simulated desktop, so that the
// backend's own native suite runs a second time over the real macOS layer:
// backend -> macOS layer -> stand-in frameworks -> this bridge -> the
// simulated desktop's platform operations.
//
// The seam is the platform interface alone: the simulated desktop is built
// with its namespace renamed (platform -> simulated_platform), and every
// framework call the layer makes becomes exactly one of its operations, so
// that its call records, injections and live-value count read as they do
// when the backend calls it directly. Each object handed out holds the
// simulated value it stands for and releases it when freed: the simulated
// desktop's live-value count is then the count of the layer's objects alive.
#include "standin/standin.h"

#include <gtest/gtest.h>

#define platform simulated_platform
#include "platform.h"
#undef platform

namespace simulated = selection::simulated_platform;

namespace {

id Wrap(simulated::Value value, bool owned);

}  // namespace

// A simulated value of any kind; released when the object goes, if owned.
@interface BridgedValue : NSObject {
 @public
  simulated::Value value;
  bool owned;
}
@end

@implementation BridgedValue
- (void)dealloc {
  if (owned) simulated::Release(value);
  [super dealloc];
}
@end

@interface BridgedElement : BridgedValue <StandInElement>
@end

namespace {

simulated::Value Unwrap(id object) {
  return [object isKindOfClass:[BridgedValue class]] ? ((BridgedValue*)object)->value : nullptr;
}

}  // namespace

@implementation BridgedElement

- (AXError)copyAttribute:(NSString*)name value:(id*)result {
  simulated::Value out = nullptr;
  AXError error = (AXError)simulated::CopyAttributeValue(value, [name UTF8String], &out);
  *result = Wrap(out, true);
  return error;
}

- (AXError)copyParameterizedAttribute:(NSString*)name parameter:(id)parameter value:(id*)result {
  simulated::Value out = nullptr;
  AXError error = (AXError)simulated::CopyParameterizedAttributeValue(
      value, [name UTF8String], Unwrap(parameter), &out);
  *result = Wrap(out, true);
  return error;
}

- (AXError)setAttribute:(NSString*)name value:(id)written {
  if ((CFTypeRef)written == kCFBooleanFalse) {
    return (AXError)simulated::SetAttributeValueFalse(value, [name UTF8String]);
  }
  if ((CFTypeRef)written != kCFBooleanTrue && [written isKindOfClass:[NSString class]]) {
    return (AXError)simulated::SetAttributeValueString(value, [name UTF8String],
                                                       std::string([(NSString*)written UTF8String]));
  }
  if ((CFTypeRef)written != kCFBooleanTrue) {
    standin::Fault("a write of a value other than a boolean or a string, which the simulated desktop cannot take");
    return kAXErrorIllegalArgument;
  }
  return (AXError)simulated::SetAttributeValueTrue(value, [name UTF8String]);
}

- (AXError)isSettable:(NSString*)name answer:(BOOL*)settable {
  bool answer = false;
  AXError error = (AXError)simulated::IsAttributeSettable(value, [name UTF8String], &answer);
  *settable = answer;
  return error;
}

@end

// A simulated string, read once through its UTF-8 form. One without a UTF-8
// form (a lone surrogate) keeps no copy: its length and characters are the
// simulated string's UTF-16 units, read when the layer asks for them.
@interface BridgedString : NSString {
  simulated::Value value;
  bool owned;
  NSString* text;  // nil for a string without a UTF-8 form
}
- (instancetype)initWithValue:(simulated::Value)simulatedValue owned:(bool)isOwned;
@end

@implementation BridgedString

- (instancetype)initWithValue:(simulated::Value)simulatedValue owned:(bool)isOwned {
  if ((self = [super init]) != nil) {
    value = simulatedValue;
    owned = isOwned;
    std::string bytes(simulated::UTF8Length(value), '\0');
    if (!bytes.empty()) simulated::CopyUTF8(value, &bytes[0], bytes.size());
    if (!bytes.empty() || simulated::UTF16Length(value) == 0) {
      text = [[NSString alloc] initWithBytes:bytes.data()
                                      length:bytes.size()
                                    encoding:NSUTF8StringEncoding];
    }
  }
  return self;
}

- (void)dealloc {
  [text release];
  if (owned) simulated::Release(value);
  [super dealloc];
}

- (NSUInteger)length {
  return text != nil ? [text length] : simulated::UTF16Length(value);
}

- (unichar)characterAtIndex:(NSUInteger)index {
  if (text != nil) return [text characterAtIndex:index];
  unichar character = 0;
  [self getCharacters:&character range:NSMakeRange(index, 1)];
  return character;
}

- (void)getCharacters:(unichar*)buffer range:(NSRange)range {
  if (text != nil) {
    [text getCharacters:buffer range:range];
  } else if (range.location != 0) {
    standin::Fault("a string without a UTF-8 form read from past its start");
  } else {
    simulated::CopyUTF16(value, reinterpret_cast<char16_t*>(buffer), range.length);
  }
}

- (NSUInteger)lengthOfBytesUsingEncoding:(NSStringEncoding)encoding {
  if (text != nil) return [text lengthOfBytesUsingEncoding:encoding];
  return 0;
}

- (const char*)UTF8String {
  return text != nil ? [text UTF8String] : nullptr;
}

// A string with a lone surrogate equals no text that has a UTF-8 form; telling
// so reads none of its characters.
- (BOOL)isEqual:(id)other {
  return text != nil ? [text isEqual:other] : other == self;
}

- (BOOL)isEqualToString:(NSString*)other {
  return [self isEqual:other];
}

- (NSUInteger)hash {
  return text != nil ? [text hash] : (NSUInteger)(uintptr_t)value;
}

@end

// A simulated array; its entries are borrowed, and live as long as it does.
@interface BridgedArray : NSArray {
  simulated::Value value;
  NSMutableDictionary* entries;  // index -> wrapper of the borrowed entry
}
- (instancetype)initWithValue:(simulated::Value)simulatedValue;
@end

@implementation BridgedArray

- (instancetype)initWithValue:(simulated::Value)simulatedValue {
  if ((self = [super init]) != nil) {
    value = simulatedValue;
    entries = [[NSMutableDictionary alloc] init];
  }
  return self;
}

- (void)dealloc {
  [entries release];
  simulated::Release(value);
  [super dealloc];
}

- (NSUInteger)count {
  return (NSUInteger)simulated::ArrayCount(value);
}

- (id)objectAtIndex:(NSUInteger)index {
  NSNumber* key = [NSNumber numberWithUnsignedInteger:index];
  id entry = [entries objectForKey:key];
  if (entry == nil) {
    entry = Wrap(simulated::ArrayValueAtIndex(value, (long)index), false);
    if (entry == nil) return nil;
    [entries setObject:entry forKey:key];
    [entry release];
  }
  return entry;
}

@end

// A simulated application; its executable URL's last path component is the
// simulated file name.
@interface BridgedURL : NSURL {
  NSString* name;
}
@end

@implementation BridgedURL

+ (instancetype)URLWithName:(NSString*)fileName {
  BridgedURL* url = [[[BridgedURL alloc] initWithString:@"file:///"] autorelease];
  url->name = [fileName retain];
  return url;
}

- (void)dealloc {
  [name release];
  [super dealloc];
}

- (NSString*)lastPathComponent {
  return [[name retain] autorelease];
}

@end

@interface BridgedApplication : NSRunningApplication {
  simulated::Value value;
}
@end

@implementation BridgedApplication

+ (instancetype)applicationWithValue:(simulated::Value)simulatedValue {
  if (simulatedValue == nullptr) return nil;
  BridgedApplication* application = [[[BridgedApplication alloc] init] autorelease];
  application->value = simulatedValue;
  return application;
}

- (void)dealloc {
  simulated::Release(value);
  [super dealloc];
}

- (pid_t)processIdentifier {
  return simulated::ProcessIdentifier(value);
}

- (NSURL*)executableURL {
  simulated::Value name = simulated::CopyExecutableFileName(value);
  if (name == nullptr) return nil;
  BridgedString* text = [[[BridgedString alloc] initWithValue:name owned:true] autorelease];
  return [BridgedURL URLWithName:text];
}

- (NSString*)bundleIdentifier {
  simulated::Value identifier = simulated::CopyBundleIdentifier(value);
  if (identifier == nullptr) return nil;
  return [[[BridgedString alloc] initWithValue:identifier owned:true] autorelease];
}

@end

@interface SimulatedBridge : NSObject <StandInDesktop>
@end

@implementation SimulatedBridge

- (NSRunningApplication*)frontmostApplication {
  return [BridgedApplication applicationWithValue:simulated::CopyFrontmostApplication()];
}

- (NSRunningApplication*)runningApplicationWithProcessIdentifier:(pid_t)pid {
  return [BridgedApplication applicationWithValue:simulated::CopyRunningApplication(pid)];
}

- (id<StandInElement>)newApplicationElement:(pid_t)pid {
  return Wrap(simulated::CreateApplicationElement(pid), true);
}

- (BOOL)isProcessTrusted:(BOOL)prompt {
  return simulated::IsProcessTrusted(prompt);
}

- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version {
  return simulated::SystemVersionAtLeast((int)version.majorVersion, (int)version.minorVersion,
                                         (int)version.patchVersion);
}

- (IOHIDAccessType)checkAccess:(IOHIDRequestType)requestType {
  return (IOHIDAccessType)simulated::HIDCheckAccess(requestType);
}

- (bool)requestAccess:(IOHIDRequestType)requestType {
  return simulated::HIDRequestAccess(requestType);
}

- (void)openURL:(NSURL*)url {
  simulated::OpenURL([[url relativeString] UTF8String]);
}

@end

namespace {

// The object standing for a simulated value (+1), by its kind; nil for null.
id Wrap(simulated::Value value, bool owned) {
  if (value == nullptr) return nil;
  switch (simulated::KindOf(value)) {
    case simulated::Kind::kString:
      return [[BridgedString alloc] initWithValue:value owned:owned];
    case simulated::Kind::kArray:
      if (owned) return [[BridgedArray alloc] initWithValue:value];
      break;  // an array inside an array: no answer the backend reads has one
    case simulated::Kind::kElement: {
      BridgedElement* element = [[BridgedElement alloc] init];
      element->value = value;
      element->owned = owned;
      return element;
    }
    case simulated::Kind::kOther:
      break;
  }
  BridgedValue* other = [[BridgedValue alloc] init];
  other->value = value;
  other->owned = owned;
  return other;
}

// Installs the bridge before the first test; a misuse of the stand-in
// frameworks ends the run, as it would crash a Mac.
class Bridge : public ::testing::Environment {
 public:
  void SetUp() override {
    SimulatedBridge* bridge = [[SimulatedBridge alloc] init];
    standin::SetDesktop(bridge);
    [bridge release];
    standin::SetFaultsFatal(true);
  }
};

::testing::Environment* const bridge = ::testing::AddGlobalTestEnvironment(new Bridge);

}  // namespace
