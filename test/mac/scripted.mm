// The scripted desktop of the macOS layer's tests.
#include "scripted.h"

@interface ScriptedAnswer : NSObject {
 @public
  AXError code;
  id value;
}
@end

@implementation ScriptedAnswer
- (void)dealloc {
  [value release];
  [super dealloc];
}
@end

@implementation ScriptedOpaque
@end

@implementation LoneSurrogateString
+ (instancetype)stringWithCharacters:(const unichar*)characters length:(NSUInteger)length {
  LoneSurrogateString* string = [[[self alloc] init] autorelease];
  string->units = static_cast<unichar*>(malloc(sizeof(unichar) * (length + 1)));
  memcpy(string->units, characters, sizeof(unichar) * length);
  string->count = length;
  return string;
}
- (void)dealloc {
  free(units);
  [super dealloc];
}
- (NSUInteger)length {
  return count;
}
- (unichar)characterAtIndex:(NSUInteger)index {
  if (index >= count) [NSException raise:NSRangeException format:@"index %lu", (unsigned long)index];
  return units[index];
}
- (NSUInteger)lengthOfBytesUsingEncoding:(NSStringEncoding)encoding {
  return 0;
}
- (const char*)UTF8String {
  return nullptr;
}
- (id)copyWithZone:(NSZone*)zone {
  return [[LoneSurrogateString stringWithCharacters:units length:count] retain];
}
@end

namespace {

ScriptedAnswer* NewAnswer(AXError code, id value) {
  ScriptedAnswer* answer = [[ScriptedAnswer alloc] init];
  answer->code = code;
  answer->value = [value retain];
  return answer;
}

// What a read hands out: a new string or array each time, else the object.
id Handout(id value) {
  if ([value isKindOfClass:[LoneSurrogateString class]]) return [value copy];
  if ([value isKindOfClass:[NSString class]]) return [[NSString alloc] initWithFormat:@"%@", value];
  if ([value isKindOfClass:[NSArray class]]) return [[NSArray alloc] initWithArray:value];
  return [value retain];
}

AXError Answer(NSDictionary* answers, NSString* attribute, id* value) {
  ScriptedAnswer* answer = [answers objectForKey:attribute];
  if (answer == nil) return kAXErrorAttributeUnsupported;
  *value = answer->value ? Handout(answer->value) : nil;
  return answer->code;
}

}  // namespace

@implementation ScriptedElement

- (instancetype)initWithName:(NSString*)elementName {
  if ((self = [super init]) != nil) {
    name = [elementName copy];
    answers = [[NSMutableDictionary alloc] init];
    parameterized = [[NSMutableDictionary alloc] init];
    writes = [[NSMutableArray alloc] init];
    parameters = [[NSMutableArray alloc] init];
  }
  return self;
}

- (void)dealloc {
  [name release];
  [answers release];
  [parameterized release];
  [writes release];
  [parameters release];
  [super dealloc];
}

- (void)answer:(NSString*)attribute with:(id)value {
  [self answer:attribute error:kAXErrorSuccess leaving:value];
}

- (void)answer:(NSString*)attribute error:(AXError)code leaving:(id)value {
  ScriptedAnswer* answer = NewAnswer(code, value);
  [answers setObject:answer forKey:attribute];
  [answer release];
}

- (void)answerParameterized:(NSString*)attribute with:(id)value {
  ScriptedAnswer* answer = NewAnswer(kAXErrorSuccess, value);
  [parameterized setObject:answer forKey:attribute];
  [answer release];
}

- (AXError)copyAttribute:(NSString*)attribute value:(id*)value {
  return Answer(answers, attribute, value);
}

- (AXError)copyParameterizedAttribute:(NSString*)attribute parameter:(id)parameter value:(id*)value {
  [parameters addObject:parameter];
  return Answer(parameterized, attribute, value);
}

- (AXError)setAttribute:(NSString*)attribute value:(id)value {
  NSString* text = (CFTypeRef)value == kCFBooleanTrue    ? @"true"
                   : (CFTypeRef)value == kCFBooleanFalse ? @"false"
                   : [value isKindOfClass:[NSString class]]
                       ? [NSString stringWithFormat:@"\"%@\"", value]
                       : @"other";
  [writes addObject:[NSString stringWithFormat:@"%@=%@", attribute, text]];
  return writeResult;
}

@end

// A running application as the workspace hands it out: a new object for
// every answer, autoreleased.
@interface ScriptedApplication : NSRunningApplication {
  pid_t pid;
  NSURL* executable;
  NSString* identifier;
}
@end

@implementation ScriptedApplication

+ (instancetype)applicationWithPid:(pid_t)processIdentifier facts:(NSDictionary*)facts {
  ScriptedApplication* application = [[[ScriptedApplication alloc] init] autorelease];
  application->pid = processIdentifier;
  NSString* path = [facts objectForKey:@"executable"];
  application->executable = path ? [[NSURL alloc] initFileURLWithPath:path] : nil;
  application->identifier = [[facts objectForKey:@"bundleIdentifier"] copy];
  return application;
}

- (void)dealloc {
  [executable release];
  [identifier release];
  [super dealloc];
}

- (pid_t)processIdentifier {
  return pid;
}

- (NSURL*)executableURL {
  return [[executable retain] autorelease];
}

- (NSString*)bundleIdentifier {
  return [[identifier retain] autorelease];
}

@end

@implementation ScriptedDesktop

- (instancetype)init {
  if ((self = [super init]) != nil) {
    prompts = [[NSMutableArray alloc] init];
    apps = [[NSMutableDictionary alloc] init];
    elements = [[NSMutableDictionary alloc] init];
    requests = [[NSMutableArray alloc] init];
    opened = [[NSMutableArray alloc] init];
    version[0] = 14;
    access = kIOHIDAccessTypeUnknown;
    accessAfterRequest = kIOHIDAccessTypeUnknown;
  }
  return self;
}

- (void)dealloc {
  [prompts release];
  [apps release];
  [elements release];
  [requests release];
  [opened release];
  [super dealloc];
}

- (void)addApplication:(pid_t)pid executable:(NSString*)path bundleIdentifier:(NSString*)identifier {
  NSMutableDictionary* facts = [NSMutableDictionary dictionary];
  if (path) [facts setObject:path forKey:@"executable"];
  if (identifier) [facts setObject:identifier forKey:@"bundleIdentifier"];
  [apps setObject:facts forKey:[NSNumber numberWithInt:pid]];
}

- (ScriptedElement*)elementOf:(pid_t)pid {
  NSNumber* key = [NSNumber numberWithInt:pid];
  ScriptedElement* element = [elements objectForKey:key];
  if (element == nil) {
    element = [[ScriptedElement alloc] initWithName:[NSString stringWithFormat:@"app:%d", pid]];
    [elements setObject:element forKey:key];
    [element release];
  }
  return element;
}

- (void)forgetRecords {
  [prompts removeAllObjects];
  [requests removeAllObjects];
  [opened removeAllObjects];
  @autoreleasepool {
    for (ScriptedElement* element in [elements allValues]) {
      [element->writes removeAllObjects];
      [element->parameters removeAllObjects];
    }
  }
}

- (NSRunningApplication*)frontmostApplication {
  return front != 0 ? [self runningApplicationWithProcessIdentifier:front] : nil;
}

- (NSRunningApplication*)runningApplicationWithProcessIdentifier:(pid_t)pid {
  NSDictionary* facts = [apps objectForKey:[NSNumber numberWithInt:pid]];
  return facts ? [ScriptedApplication applicationWithPid:pid facts:facts] : nil;
}

- (id<StandInElement>)newApplicationElement:(pid_t)pid {
  return [[elements objectForKey:[NSNumber numberWithInt:pid]] retain];
}

- (BOOL)isProcessTrusted:(BOOL)prompt {
  [prompts addObject:[NSNumber numberWithBool:prompt]];
  return trusted;
}

- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)wanted {
  const NSInteger asked[3] = {wanted.majorVersion, wanted.minorVersion, wanted.patchVersion};
  for (int i = 0; i < 3; ++i) {
    if (version[i] != asked[i]) return version[i] > asked[i];
  }
  return YES;
}

- (IOHIDAccessType)checkAccess:(IOHIDRequestType)requestType {
  (void)requestType;
  return access;
}

- (bool)requestAccess:(IOHIDRequestType)requestType {
  [requests addObject:[NSNumber numberWithUnsignedInt:requestType]];
  access = accessAfterRequest;
  return access == kIOHIDAccessTypeGranted;
}

- (void)openURL:(NSURL*)url {
  [opened addObject:[url relativeString]];
}

- (void)mainRunLoopTurned {
  if (frontAfterTurn != 0) front = frontAfterTurn;
  frontAfterTurn = 0;
}

@end
