// GNUstep's NSProcessInfo, with the operating-system version test that
// Foundation on macOS has from 10.10 on and GNUstep lacks.
#ifndef STAND_IN_NSPROCESSINFO_H_
#define STAND_IN_NSPROCESSINFO_H_

#include_next <Foundation/NSProcessInfo.h>

typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo (OperatingSystemVersion)
- (NSOperatingSystemVersion)operatingSystemVersion
    __attribute__((availability(macos, introduced = 10.10)));
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version
    __attribute__((availability(macos, introduced = 10.10)));
@end

#endif  // STAND_IN_NSPROCESSINFO_H_
