// The part of ApplicationServices (HIServices' accessibility API) that the
// macOS layer uses, declared as Apple's SDK declares it.
#ifndef STAND_IN_APPLICATIONSERVICES_H_
#define STAND_IN_APPLICATIONSERVICES_H_

#include <CoreFoundation/CoreFoundation.h>
#include <sys/types.h>

CF_EXTERN_C_BEGIN

// AXError.h
typedef CF_ENUM(int32_t, AXError){
    kAXErrorSuccess = 0,
    kAXErrorFailure = -25200,
    kAXErrorIllegalArgument = -25201,
    kAXErrorInvalidUIElement = -25202,
    kAXErrorInvalidUIElementObserver = -25203,
    kAXErrorCannotComplete = -25204,
    kAXErrorAttributeUnsupported = -25205,
    kAXErrorActionUnsupported = -25206,
    kAXErrorNotificationUnsupported = -25207,
    kAXErrorNotImplemented = -25208,
    kAXErrorNotificationAlreadyRegistered = -25209,
    kAXErrorNotificationNotRegistered = -25210,
    kAXErrorAPIDisabled = -25211,
    kAXErrorNoValue = -25212,
    kAXErrorParameterizedAttributeUnsupported = -25213,
    kAXErrorNotEnoughPrecision = -25214,
};

// AXUIElement.h (Apple spells _Nullable as __nullable, which glibc takes for
// a macro of its own): every pointer is non-null unless marked, and a Create or
// Copy result (or out value) is the caller's to release.
CF_ASSUME_NONNULL_BEGIN
CF_IMPLICIT_BRIDGING_ENABLED

extern Boolean AXIsProcessTrusted(void) CF_AVAILABLE_MAC(10_4);
extern Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef _Nullable options) CF_AVAILABLE_MAC(10_9);
extern CFStringRef kAXTrustedCheckOptionPrompt CF_AVAILABLE_MAC(10_9);

typedef const struct CF_BRIDGED_TYPE(id) __AXUIElement* AXUIElementRef;

extern CFTypeID AXUIElementGetTypeID(void);
extern AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                             CFTypeRef _Nullable* _Nonnull CF_RETURNS_RETAINED value);
extern AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                            CFTypeRef value);
extern AXError AXUIElementCopyParameterizedAttributeValue(
    AXUIElementRef element, CFStringRef parameterizedAttribute, CFTypeRef parameter,
    CFTypeRef _Nullable* _Nonnull CF_RETURNS_RETAINED result) CF_AVAILABLE_MAC(10_3);
extern AXUIElementRef AXUIElementCreateApplication(pid_t pid);

// AXUIElement.h: observers
typedef struct CF_BRIDGED_TYPE(id) __AXObserver* AXObserverRef;
typedef void (*AXObserverCallback)(AXObserverRef observer, AXUIElementRef element,
                                   CFStringRef notification, void* _Nullable refcon);
extern AXError AXObserverCreate(pid_t application, AXObserverCallback callback,
                                AXObserverRef _Nullable* _Nonnull CF_RETURNS_RETAINED outObserver);
extern AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element,
                                         CFStringRef notification, void* _Nullable refcon);
extern AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element,
                                            CFStringRef notification);
extern CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer);

CF_IMPLICIT_BRIDGING_DISABLED
CF_ASSUME_NONNULL_END

CF_EXTERN_C_END

#endif  // STAND_IN_APPLICATIONSERVICES_H_
