// GNUstep's NSPasteboard, with the item-based calls that AppKit on macOS has
// from 10.6 on and GNUstep lacks, as Apple's SDK declares them.
#ifndef STAND_IN_NSPASTEBOARD_H_
#define STAND_IN_NSPASTEBOARD_H_

#include_next <AppKit/NSPasteboard.h>

@class NSPasteboardItem;

@interface NSPasteboard (NSPasteboardItems)
- (NSInteger)clearContents __attribute__((availability(macos, introduced = 10.6)));
- (BOOL)writeObjects:(nonnull NSArray*)objects
    __attribute__((availability(macos, introduced = 10.6)));
- (nullable NSArray*)pasteboardItems __attribute__((availability(macos, introduced = 10.6)));
@end

#endif  // STAND_IN_NSPASTEBOARD_H_
