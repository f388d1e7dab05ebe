// A scripted desktop for the stand-in frameworks: applications, elements and
// their answers set up by each test, and a record of what was asked. Every
// answer is a fresh object (or a retained element), so that a value kept too
// long or released too often shows in GNUstep's counters and zombies.
#ifndef TEST_MAC_SCRIPTED_H_
#define TEST_MAC_SCRIPTED_H_

#include "standin/standin.h"

// An opaque value that an element hands out, as a text-marker range is.
@interface ScriptedOpaque : NSObject
@end

// A string with a lone surrogate, as Apple's NSString holds one (GNUstep's own
// strings refuse it): no UTF-8 form, and it says so as Apple's does.
@interface LoneSurrogateString : NSString {
  unichar* units;  // GNUstep's runtime constructs no C++ members
  NSUInteger count;
}
+ (instancetype)stringWithCharacters:(const unichar*)characters length:(NSUInteger)length;
@end

@interface ScriptedElement : NSObject <StandInElement> {
 @public
  NSString* name;
  NSMutableDictionary* answers;         // attribute -> ScriptedAnswer
  NSMutableDictionary* parameterized;   // attribute -> ScriptedAnswer
  NSMutableArray* writes;               // "attribute=value" texts
  NSMutableArray* parameters;           // parameters received, in order
  AXError writeResult;
}
- (instancetype)initWithName:(NSString*)elementName;
// A read of `attribute` succeeds with `value` (a fresh copy for strings and
// arrays, the object itself, retained, for elements and the rest; nil for a
// success without a value).
- (void)answer:(NSString*)attribute with:(id)value;
// A read of `attribute` fails with `code`, leaving `value` (nil for none).
- (void)answer:(NSString*)attribute error:(AXError)code leaving:(id)value;
- (void)answerParameterized:(NSString*)attribute with:(id)value;
@end

@interface ScriptedDesktop : NSObject <StandInDesktop> {
 @public
  BOOL trusted;
  NSMutableArray* prompts;       // NSNumber per trust check
  pid_t front;                   // 0 for none
  pid_t frontAfterTurn;          // what `front` becomes when the main loop turns; 0 for no change
  NSMutableDictionary* apps;     // pid -> NSDictionary of "executable", "bundleIdentifier"
  NSMutableDictionary* elements; // pid -> ScriptedElement
  NSInteger version[3];
  IOHIDAccessType access;
  IOHIDAccessType accessAfterRequest;
  NSMutableArray* requests;      // NSNumber per request type
  NSMutableArray* opened;        // the texts of the URLs opened
}
// An application with an executable path and bundle identifier (either nil).
- (void)addApplication:(pid_t)pid executable:(NSString*)path bundleIdentifier:(NSString*)identifier;
// Its application element; made on first use.
- (ScriptedElement*)elementOf:(pid_t)pid;
// Empties the records of what was asked (prompts, writes, requests, links).
- (void)forgetRecords;
@end

#endif  // TEST_MAC_SCRIPTED_H_
