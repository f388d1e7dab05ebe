// The module's binding layer over the macOS layer and the stand-in
// frameworks, loaded by Node.js (binding_test.js): a desktop whose front
// application moves on, to the next process id, at each turn of the main run
// loop, and never otherwise.
#include "scripted.h"

@interface SwitchingDesktop : ScriptedDesktop
@end

@implementation SwitchingDesktop

- (instancetype)init {
  if ((self = [super init]) != nil) {
    trusted = YES;
    front = 501;
    @autoreleasepool {
      for (pid_t pid = 501; pid < 600; ++pid) {
        NSString* name = [NSString stringWithFormat:@"App%d", pid];
        [self addApplication:pid
                  executable:[NSString stringWithFormat:@"/Applications/%@.app/Contents/MacOS/%@",
                                                        name, name]
            bundleIdentifier:nil];
        [self elementOf:pid];
      }
    }
  }
  return self;
}

- (void)mainRunLoopTurned {
  ++front;
}

@end

// Installed at the first framework call; from then on a misuse of the
// stand-in frameworks ends the process, as it would crash a Mac.
extern "C" __attribute__((visibility("default"))) id<StandInDesktop> StandInFirstDesktop() {
  standin::SetFaultsFatal(true);
  return [[[SwitchingDesktop alloc] init] autorelease];
}
