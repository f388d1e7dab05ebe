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
extern AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute,
                                              Boolean* settable);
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


// The richer read: AXValue.h, the timeout and action calls of AXUIElement.h,
// and CoreGraphics' geometry and keyboard events (CGGeometry.h, CGEventTypes.h,
// CGEvent.h, CGEventSource.h), each in an audited region as Apple's are.
#if defined(__LP64__) && __LP64__
typedef double CGFloat;
#else
typedef float CGFloat;
#endif
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGRect CGRect;

CF_ASSUME_NONNULL_BEGIN
CF_IMPLICIT_BRIDGING_ENABLED

typedef CF_ENUM(UInt32, AXValueType){
    kAXValueTypeCGPoint CF_AVAILABLE_MAC(10_11) = 1,
    kAXValueTypeCGSize CF_AVAILABLE_MAC(10_11) = 2,
    kAXValueTypeCGRect CF_AVAILABLE_MAC(10_11) = 3,
    kAXValueTypeCFRange CF_AVAILABLE_MAC(10_11) = 4,
    kAXValueTypeAXError CF_AVAILABLE_MAC(10_11) = 5,
    kAXValueTypeIllegal CF_AVAILABLE_MAC(10_11) = 0,
};
static const UInt32 kAXValueCGPointType = kAXValueTypeCGPoint;
static const UInt32 kAXValueCGSizeType = kAXValueTypeCGSize;
static const UInt32 kAXValueCGRectType = kAXValueTypeCGRect;
static const UInt32 kAXValueCFRangeType = kAXValueTypeCFRange;
typedef const struct CF_BRIDGED_TYPE(id) __AXValue* AXValueRef;
extern CFTypeID AXValueGetTypeID(void) CF_AVAILABLE_MAC(10_3);
extern AXValueRef _Nullable AXValueCreate(AXValueType theType, const void* valuePtr);
extern AXValueType AXValueGetType(AXValueRef value);
extern Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

extern AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);
extern AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds)
    CF_AVAILABLE_MAC(10_4);

typedef struct CF_BRIDGED_TYPE(id) __CGEvent* CGEventRef;
typedef struct CF_BRIDGED_TYPE(id) __CGEventSource* CGEventSourceRef;
typedef uint16_t CGKeyCode;
typedef CF_OPTIONS(uint64_t, CGEventFlags){
    kCGEventFlagMaskShift = 0x00020000,
    kCGEventFlagMaskControl = 0x00040000,
    kCGEventFlagMaskAlternate = 0x00080000,
    kCGEventFlagMaskCommand = 0x00100000,
};
typedef CF_ENUM(int32_t, CGEventSourceStateID){
    kCGEventSourceStatePrivate = -1,
    kCGEventSourceStateCombinedSessionState = 0,
    kCGEventSourceStateHIDSystemState = 1,
};
extern CGEventSourceRef _Nullable CGEventSourceCreate(CGEventSourceStateID stateID)
    CF_AVAILABLE_MAC(10_4);
extern CGEventRef _Nullable CGEventCreateKeyboardEvent(CGEventSourceRef _Nullable source,
                                                       CGKeyCode virtualKey, bool keyDown)
    CF_AVAILABLE_MAC(10_4);
extern void CGEventSetFlags(CGEventRef _Nullable event, CGEventFlags flags) CF_AVAILABLE_MAC(10_4);
extern void CGEventPostToPid(pid_t pid, CGEventRef _Nullable event) CF_AVAILABLE_MAC(10_11);

CF_IMPLICIT_BRIDGING_DISABLED
CF_ASSUME_NONNULL_END

CF_EXTERN_C_END

#endif  // STAND_IN_APPLICATIONSERVICES_H_
