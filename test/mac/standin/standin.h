// Test doubles of the macOS frameworks that the macOS layer calls, over
// GNUstep Base: CoreFoundation's types are GNUstep's objects (toll-free, as
// on a Mac), and the desktop that answers is a StandInDesktop the test
// installs. Every misuse that the real frameworks would crash on, or answer
// wrongly, is recorded as a fault instead.
#ifndef STAND_IN_STANDIN_H_
#define STAND_IN_STANDIN_H_

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Foundation/Foundation.h>
#include <IOKit/hidsystem/IOHIDLib.h>

#include <map>
#include <string>
#include <vector>

// An accessibility element: what the AXUIElement calls ask of it. Values
// handed out through `value` are owned by the caller (+1).
@protocol StandInElement <NSObject>
- (AXError)copyAttribute:(NSString*)name value:(id*)value;
- (AXError)copyParameterizedAttribute:(NSString*)name parameter:(id)parameter value:(id*)value;
- (AXError)setAttribute:(NSString*)name value:(id)value;
@optional
// Whether the attribute can be set; elements without it answer -25205.
- (AXError)isSettable:(NSString*)name answer:(BOOL*)settable;
@end

// The desktop behind the workspace, the accessibility API and IOKit.
@protocol StandInDesktop <NSObject>
- (NSRunningApplication*)frontmostApplication;  // autoreleased, or nil
- (NSRunningApplication*)runningApplicationWithProcessIdentifier:(pid_t)pid;  // autoreleased
- (id<StandInElement>)newApplicationElement:(pid_t)pid;  // owned, or nil
- (BOOL)isProcessTrusted:(BOOL)prompt;
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;
- (IOHIDAccessType)checkAccess:(IOHIDRequestType)requestType;
- (bool)requestAccess:(IOHIDRequestType)requestType;
- (void)openURL:(NSURL*)url;
@optional
// The main run loop has turned once.
- (void)mainRunLoopTurned;
@end

namespace standin {

// The desktop that answers from now on (retained); nil for none.
void SetDesktop(id<StandInDesktop> desktop);

// Misuses seen since the last ClearFaults, one text each.
std::vector<std::string> Faults();
void ClearFaults();
void Fault(const std::string& text);
// Fatal: a fault is printed and the process aborts.
void SetFaultsFatal(bool fatal);

// Run loops: one for the main thread, one for each other thread. A host that
// runs the calling thread's loop (as Electron runs the main one) is modelled
// by marking it running; Turns counts the turns given to the main loop.
void SetCurrentRunLoopRunning(bool running);
int MainRunLoopTurns();

// Posts the accessibility notification `name` of application `pid` to the
// observers registered for it, delivered on the run loops of their sources;
// the number of observers it went to.
int PostNotification(pid_t pid, const std::string& name);
bool OnMainThread();

// Live instances per class (GNUstep's allocation counters), for comparing
// before and after: Changes lists every class whose count differs.
std::map<std::string, int> LiveObjects();
std::string Changes(const std::map<std::string, int>& before,
                    const std::map<std::string, int>& after);

}  // namespace standin

#endif  // STAND_IN_STANDIN_H_
