// The part of UI Automation's client interfaces (UIAutomationClient.h) that
// the Windows platform layer calls, declared here as Microsoft documents them:
// mingw-w64 declares none of them. Each interface lists its methods in their
// vtable order; an interface whose later methods the layer never calls stops
// after the last one it does. Parameters of the methods never called are
// declared with plain pointer types.
#ifndef SELECTION_WINDOWS_UIA_H_
#define SELECTION_WINDOWS_UIA_H_

#include <windows.h>

#include <oaidl.h>
#include <unknwn.h>

namespace selection {
namespace windows {
namespace uia {

// CUIAutomation8 (Windows 8 and later) answers IUIAutomation2 with its
// timeouts; CUIAutomation is the Windows 7 class.
constexpr CLSID kCUIAutomation8 = {0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
// Fallback for when kCUIAutomation8 cannot be created. An object made from this class has no
// timeouts to set, so only kIUIAutomation should be asked of it.
constexpr CLSID kCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// An interface id and the struct of the same name below go together. COM hands back an untyped
// pointer and the compiler calls through it by slot number alone, so a pointer asked for with one
// id and used as another struct would call the wrong method with no error at compile time.
constexpr IID kIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr IID kIUIAutomation2 = {0x34723aff, 0x0c9d, 0x49d0, {0x98, 0x96, 0x7a, 0xb5, 0x2d, 0xf8, 0xcd, 0x8a}};
// Passed to GetCurrentPatternAs as riid together with kTextPattern; the next id goes with
// kTextPattern2 in the same way.
constexpr IID kIUIAutomationTextPattern = {0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};
constexpr IID kIUIAutomationTextPattern2 = {0x506a921a, 0xfcc9, 0x409f, {0xb2, 0x3b, 0x37, 0xeb, 0x74, 0x10, 0x68, 0x72}};
// The two handler ids work the other way round from those above: the client's own handler object
// has to recognise them in its QueryInterface, since UI Automation asks it for these interfaces.
constexpr IID kIUIAutomationFocusChangedEventHandler = {
    0xc270f6b5, 0x5c69, 0x4290, {0x97, 0x45, 0x7a, 0x7f, 0x97, 0x16, 0x94, 0x68}};
constexpr IID kIUIAutomationEventHandler = {0x146c3c17, 0xf12e, 0x4e22, {0x8c, 0x27, 0xf8, 0x94, 0xb9, 0xb7, 0x9c, 0x69}};

// Pattern ids choose the pattern and the interface id chooses the pointer's type, so the two
// arguments of GetCurrentPatternAs must name the same pattern.
constexpr int kTextPattern = 10014;                   // UIA_TextPatternId
constexpr int kTextPattern2 = 10024;                  // UIA_TextPattern2Id
constexpr int kTextSelectionChangedEvent = 20014;     // UIA_Text_TextSelectionChangedEventId
// A set of flags: the element itself (1), its children (2) and its further descendants (4), 1 + 2
// + 4 = 7. Registered on the root element, it takes in the whole desktop.
constexpr int kTreeScopeSubtree = 7;                  // TreeScope_Subtree

// IUnknown fills vtable slots 0 to 2, so Clone is slot 3 and MoveEndpointByRange slot 15. The
// order of the declarations is the binary contract: adding, dropping or moving one shifts every
// method after it, and calls would land on the wrong function. Overloading a name is no way out
// either, as Microsoft's ABI groups overloads in the vtable.
struct IUIAutomationTextRange : public IUnknown {
  // The clone is a separate range with a reference of its own for the caller to release.
  // ExpandToEnclosingUnit and the Move methods change a range in place, so clone first wherever
  // the original is still needed.
  virtual HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange** clonedRange) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IUIAutomationTextRange* range, BOOL* areSame) = 0;
  // Endpoints and units are enumerations in the Windows headers; plain int has the same size and
  // is passed the same way, so the call is unchanged.
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int srcEndPoint, IUIAutomationTextRange* range, int targetEndPoint,
                                                     int* compValue) = 0;
  // Widens the range in place to whole units. An empty range at the caret becomes the character
  // there, which can then have a rectangle where the empty range has none.
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int textUnit) = 0;
  // Never called by the layer, but still needed to hold its slot. A slot is one pointer wide
  // whatever the parameters are.
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(int attr, VARIANT val, BOOL backward,
                                                  IUIAutomationTextRange** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                                             IUIAutomationTextRange** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(int attr, VARIANT* value) = 0;
  // The array holds doubles, four to a rectangle, so a range over two lines gives 8 values. It can
  // be empty, for an empty range or text scrolled out of view. The caller owns it and frees it
  // with SafeArrayDestroy.
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** boundingRects) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IUnknown** enclosingElement) = 0;
  // At most maxLength characters, -1 for all.
  virtual HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(int unit, int count, int* moved) = 0;
  // The sign of count gives the direction and moved comes back signed too: asking for -10 with
  // only 3 characters before the endpoint gives -3. An endpoint pushed past the other one takes it
  // along, leaving an empty range and never a reversed one.
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(int endpoint, int unit, int count, int* moved) = 0;
  // Copies a position from one range to another; both must come from the same text. For example, a
  // clone of the document's range whose end (1) is moved to the selection's start (0) covers just
  // the text before the selection.
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int srcEndPoint, IUIAutomationTextRange* range,
                                                        int targetEndPoint) = 0;
};

// The array and each range taken from it are counted separately: releasing the array does not
// release the ranges, and each one from GetElement needs its own release. Indexes run from 0 to
// the length less one.
struct IUIAutomationTextRangeArray : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationTextRange** element) = 0;
};

// Goes on to get_SupportedTextSelection, in slot 8, because IUIAutomationTextPattern2 derives from
// it: the derived methods start at slot 9 only if all six here are declared.
struct IUIAutomationTextPattern : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(POINT pt, IUIAutomationTextRange** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IUnknown* child, IUIAutomationTextRange** range) = 0;
  // Gives an array because some controls allow several separate selections at once. With nothing
  // selected it may hold one empty range at the caret, so a length above 0 does not mean that text
  // is selected.
  virtual HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(IUIAutomationTextRangeArray** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(int* supported) = 0;
};

// RangeFromAnnotation is here to keep GetCaretRange in slot 10.
struct IUIAutomationTextPattern2 : public IUIAutomationTextPattern {
  virtual HRESULT STDMETHODCALLTYPE RangeFromAnnotation(IUnknown* annotation, IUIAutomationTextRange** range) = 0;
  // The range at the caret, and whether the text has the keyboard focus.
  virtual HRESULT STDMETHODCALLTYPE GetCaretRange(BOOL* isActive, IUIAutomationTextRange** range) = 0;
};

// Ends at GetCurrentPatternAs, in slot 14. That is possible only because no struct here derives
// from it; a derived one would need the rest of the methods first.
struct IUIAutomationElement : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** runtimeId) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUnknown* condition, IUIAutomationElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUnknown* condition, IUnknown** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int scope, IUnknown* condition, IUnknown* cacheRequest,
                                                        IUIAutomationElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int scope, IUnknown* condition, IUnknown* cacheRequest,
                                                      IUnknown** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown* cacheRequest, IUIAutomationElement** updated) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int propertyId, VARIANT* retVal) = 0;
  // With ignoreDefaultValue FALSE, a property the element does not support comes back as its
  // default, so a false answer may mean "not supported" as well as "no". The caller checks the
  // VARIANT's type before reading it and clears it with VariantClear afterwards.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int propertyId, BOOL ignoreDefaultValue,
                                                              VARIANT* retVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int propertyId, VARIANT* retVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int propertyId, BOOL ignoreDefaultValue,
                                                             VARIANT* retVal) = 0;
  // A pattern the element lacks can come back as success with a null pointer, so the pointer has
  // to be checked as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int patternId, REFIID riid, void** patternObject) = 0;
};

// Implemented by the client and called by UI Automation on its own threads. The sender is lent for
// the length of the call: a handler that keeps it must AddRef it.
struct IUIAutomationFocusChangedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE HandleFocusChangedEvent(IUIAutomationElement* sender) = 0;
};

// An object that implements this and the focus handler has two IUnknown bases, each with its own
// vtable pointer. Its QueryInterface must return the pointer of the base asked for, and the same
// one each time for IUnknown itself.
struct IUIAutomationEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE HandleAutomationEvent(IUIAutomationElement* sender, int eventId) = 0;
};

// Declared in full, slots 3 to 57, though few of its methods are called: IUIAutomation2 continues
// the same vtable, and one method missing here would turn each timeout call into a call of its
// neighbour.
struct IUIAutomation : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement* el1, IUIAutomationElement* el2,
                                                    BOOL* areSame) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY* runtimeId1, SAFEARRAY* runtimeId2,
                                                      BOOL* areSame) = 0;
  // The desktop's element, owned by the caller. It is what AddAutomationEventHandler takes to
  // listen to every application.
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND hwnd, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT pt, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(IUnknown* cacheRequest, IUIAutomationElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(HWND hwnd, IUnknown* cacheRequest,
                                                                IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT pt, IUnknown* cacheRequest,
                                                               IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(IUnknown* cacheRequest,
                                                                IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(IUnknown* pCondition, IUnknown** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(IUnknown** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker(IUnknown** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUnknown** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition(IUnknown** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(IUnknown** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition(IUnknown** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(IUnknown** cacheRequest) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFalseCondition(IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int propertyId, VARIANT value, IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyConditionEx(int propertyId, VARIANT value, int flags,
                                                              IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAndCondition(IUnknown* condition1, IUnknown* condition2,
                                                       IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAndConditionFromArray(SAFEARRAY* conditions, IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAndConditionFromNativeArray(IUnknown** conditions, int conditionCount,
                                                                      IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrCondition(IUnknown* condition1, IUnknown* condition2,
                                                      IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrConditionFromArray(SAFEARRAY* conditions, IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrConditionFromNativeArray(IUnknown** conditions, int conditionCount,
                                                                     IUnknown** newCondition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNotCondition(IUnknown* condition, IUnknown** newCondition) = 0;
  // The handler is typed IUnknown here, so the compiler does not check it: pass the object's
  // IUIAutomationEventHandler pointer. The cacheRequest may be null, which leaves the sender
  // without cached properties.
  virtual HRESULT STDMETHODCALLTYPE AddAutomationEventHandler(int eventId, IUIAutomationElement* element, int scope,
                                                              IUnknown* cacheRequest, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAutomationEventHandler(int eventId, IUIAutomationElement* element,
                                                                 IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddPropertyChangedEventHandlerNativeArray(IUIAutomationElement* element, int scope,
                                                                              IUnknown* cacheRequest,
                                                                              IUnknown* handler, int* propertyArray,
                                                                              int propertyCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddPropertyChangedEventHandler(IUIAutomationElement* element, int scope,
                                                                   IUnknown* cacheRequest, IUnknown* handler,
                                                                   SAFEARRAY* propertyArray) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemovePropertyChangedEventHandler(IUIAutomationElement* element,
                                                                      IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddStructureChangedEventHandler(IUIAutomationElement* element, int scope,
                                                                    IUnknown* cacheRequest, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveStructureChangedEventHandler(IUIAutomationElement* element,
                                                                       IUnknown* handler) = 0;
  // Takes no element or scope, as focus is followed over the whole desktop. The handler must be
  // the IUIAutomationFocusChangedEventHandler pointer, which is likewise unchecked.
  virtual HRESULT STDMETHODCALLTYPE AddFocusChangedEventHandler(IUnknown* cacheRequest, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFocusChangedEventHandler(IUnknown* handler) = 0;
  // Drops every handler this client has added, of whatever kind, so one call undoes both
  // registrations even when only the first succeeded.
  virtual HRESULT STDMETHODCALLTYPE RemoveAllEventHandlers() = 0;
  virtual HRESULT STDMETHODCALLTYPE IntNativeArrayToSafeArray(int* array, int arrayCount, SAFEARRAY** safeArray) = 0;
  virtual HRESULT STDMETHODCALLTYPE IntSafeArrayToNativeArray(SAFEARRAY* intArray, int** array, int* arrayCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE RectToVariant(RECT rc, VARIANT* var) = 0;
  virtual HRESULT STDMETHODCALLTYPE VariantToRect(VARIANT var, RECT* rc) = 0;
  virtual HRESULT STDMETHODCALLTYPE SafeArrayToRectNativeArray(SAFEARRAY* rects, RECT** rectArray, int* rectArrayCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateProxyFactoryEntry(IUnknown* factory, IUnknown** factoryEntry) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProxyFactoryMapping(IUnknown** factoryMapping) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyProgrammaticName(int property, BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPatternProgrammaticName(int pattern, BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE PollForPotentialSupportedPatterns(IUIAutomationElement* pElement,
                                                                      SAFEARRAY** patternIds,
                                                                      SAFEARRAY** patternNames) = 0;
  virtual HRESULT STDMETHODCALLTYPE PollForPotentialSupportedProperties(IUIAutomationElement* pElement,
                                                                        SAFEARRAY** propertyIds,
                                                                        SAFEARRAY** propertyNames) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckNotSupported(VARIANT value, BOOL* isNotSupported) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReservedNotSupportedValue(IUnknown** notSupportedValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReservedMixedAttributeValue(IUnknown** mixedAttributeValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromIAccessible(IUnknown* accessible, int childId,
                                                           IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromIAccessibleBuildCache(IUnknown* accessible, int childId,
                                                                     IUnknown* cacheRequest,
                                                                     IUIAutomationElement** element) = 0;
};

// Its own methods take slots 58 to 63, straight after those of IUIAutomation. Ask for it by
// kIUIAutomation2; the pointer then serves as an IUIAutomation too.
struct IUIAutomation2 : public IUIAutomation {
  virtual HRESULT STDMETHODCALLTYPE get_AutoSetFocus(BOOL* autoSetFocus) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL autoSetFocus) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(DWORD* timeout) = 0;
  // In milliseconds, as is the transaction timeout. This one bounds the wait for an application's
  // provider to connect, the other the wait for an answer to each request.
  virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD timeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TransactionTimeout(DWORD* timeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD timeout) = 0;
};

}  // namespace uia
}  // namespace windows
}  // namespace selection

#endif  // SELECTION_WINDOWS_UIA_H_
