// IOKit's HID access calls (macOS 10.15 and later), declared as Apple's SDK
// declares them.
#ifndef STAND_IN_IOHIDLIB_H_
#define STAND_IN_IOHIDLIB_H_

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

typedef CF_ENUM(uint32_t, IOHIDRequestType){
    kIOHIDRequestTypePostEvent,
    kIOHIDRequestTypeListenEvent,
};

typedef CF_ENUM(uint32_t, IOHIDAccessType){
    kIOHIDAccessTypeGranted,
    kIOHIDAccessTypeDenied,
    kIOHIDAccessTypeUnknown,
};

IOHIDAccessType IOHIDCheckAccess(IOHIDRequestType requestType);
bool IOHIDRequestAccess(IOHIDRequestType requestType);

CF_EXTERN_C_END

#endif  // STAND_IN_IOHIDLIB_H_
