// The Windows platform layer's UI Automation calls (src/windows/win32.cc)
// against stand-in COM objects that implement the declared interfaces, run
// under Wine by windows.test.js: which method each call makes, with what, how
// it reads VARIANTs and BSTRs, its event handler, and that every reference it
// takes is given back.
// Prints one line per failed check and exits with their count.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "windows/layer.h"
#include "windows/uia.h"

namespace {

namespace w = selection::windows;
namespace uia = selection::windows::uia;

// main returns this as the exit status, so the run counts as passed only while it stays 0.
int failures = 0;

// A failed check is counted and the run goes on, so the lines after it still execute: a null that
// one check has just reported is still handed to the calls below it.
void Check(bool holds, const char* what) {
  if (!holds) {
    std::printf("failed: %s\n", what);
    ++failures;
  }
}

// Reference counting and the calls made, shared by every stand-in.
template <typename Interface>
class StandIn : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  // Starting at 1, balanced calls end at 1 again; 2 at the end means a reference was kept, and 0
  // means one was released that was not owed.
  ULONG references = 1;  // the test's own
  std::vector<std::string> calls;
};

// Fills a method of the interface that the tests do not expect to be reached. The parameters are
// given as types only, and `override` makes the compiler reject a list that differs from the
// interface's. Out parameters are left untouched.
#define NOT_CALLED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// The test sets what a range answers and reads back what it was asked. One `answer` serves
// cloning, expanding, reading and moving alike, so setting it to E_FAIL makes all of them fail
// together, after they have recorded their arguments and filled their outputs.
struct Range : StandIn<uia::IUIAutomationTextRange> {
  HRESULT answer = S_OK;
  BSTR text = nullptr;  // handed over, as GetText does
  int asked = 0;
  Range* clone = nullptr;  // what Clone hands out (a reference of its own)
  // -1 here and in the endpoint and unit fields below means "not called". The tests expect values
  // such as 0, which a zero start could not tell from a call that never came.
  int expandedTo = -1;
  int movedEndpoint = -1, movedUnit = -1, movedCount = 0, moves = 0;  // MoveEndpointByUnit's
  int moveAnswer = 0;                                                // how far it says it moved
  int byRangeEndpoint = -1, byRangeTargetEndpoint = -1;              // MoveEndpointByRange's
  uia::IUIAutomationTextRange* byRange = nullptr;

  HRESULT STDMETHODCALLTYPE Clone(uia::IUIAutomationTextRange** out) override {
    *out = clone;
    // Without a clone this fails whatever `answer` says. With one, the reference is added before
    // `answer` is looked at, so a failing `answer` still hands out a counted object.
    if (clone == nullptr) return E_FAIL;
    clone->AddRef();
    return answer;
  }
  NOT_CALLED(Compare, uia::IUIAutomationTextRange*, BOOL*)
  NOT_CALLED(CompareEndpoints, int, uia::IUIAutomationTextRange*, int, int*)
  HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) override {
    expandedTo = unit;
    return answer;
  }
  NOT_CALLED(FindAttribute, int, VARIANT, BOOL, uia::IUIAutomationTextRange**)
  NOT_CALLED(FindText, BSTR, BOOL, BOOL, uia::IUIAutomationTextRange**)
  NOT_CALLED(GetAttributeValue, int, VARIANT*)
  std::vector<double> rectangles;  // handed over as a SAFEARRAY of VT_R8
  // Any other type yields an array of the right length whose elements are not filled in, so a
  // caller has to look at the type before reading doubles.
  VARTYPE rectanglesType = VT_R8;
  HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** out) override {
    *out = SafeArrayCreateVector(rectanglesType, 0, static_cast<ULONG>(rectangles.size()));
    for (LONG i = 0; i < static_cast<LONG>(rectangles.size()); ++i) {
      double value = rectangles[static_cast<size_t>(i)];
      // SafeArrayPutElement copies as many bytes as the array's element type has, so a double may
      // only be put into an array of VT_R8.
      if (rectanglesType == VT_R8) SafeArrayPutElement(*out, &i, &value);
    }
    // The array has been made and handed out by now, even where the answer is a failure.
    return answer;
  }
  NOT_CALLED(GetEnclosingElement, IUnknown**)
  HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* out) override {
    asked = maxLength;
    *out = text;
    // The string now belongs to the caller, who frees it. Forgetting it here keeps a second call
    // from handing out the same BSTR, which would be freed twice; that call gets null instead.
    text = nullptr;
    return answer;
  }
  NOT_CALLED(Move, int, int, int*)
  HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(int endpoint, int unit, int count, int* moved) override {
    movedEndpoint = endpoint;
    movedUnit = unit;
    movedCount = count;
    ++moves;
    *moved = moveAnswer;
    // The distance has been written even when this is a failure, so a caller that ignored the
    // HRESULT would report it as a real move.
    return answer;
  }
  HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int endpoint, uia::IUIAutomationTextRange* range,
                                                int targetEndpoint) override {
    byRangeEndpoint = endpoint;
    // Kept only to be compared with the range the test passed; no reference is taken, so the
    // counts stay the layer's doing.
    byRange = range;
    byRangeTargetEndpoint = targetEndpoint;
    return answer;
  }
};

// The vector does not own its ranges: they are locals of the test and must outlive every call made
// through this array.
struct Ranges : StandIn<uia::IUIAutomationTextRangeArray> {
  std::vector<Range*> ranges;
  HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
    *length = static_cast<int>(ranges.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetElement(int index, uia::IUIAutomationTextRange** out) override {
    // Out of range leaves `out` unwritten, so the caller has only the HRESULT and its own initial
    // value to go by.
    if (index < 0 || index >= static_cast<int>(ranges.size())) return E_INVALIDARG;
    // Each element handed out carries a reference of its own, which the receiver gives back apart
    // from the array's.
    ranges[static_cast<size_t>(index)]->AddRef();
    *out = ranges[static_cast<size_t>(index)];
    return S_OK;
  }
};

struct TextPattern : StandIn<uia::IUIAutomationTextPattern2> {
  Ranges* selection = nullptr;
  Range* caret = nullptr;  // GetCaretRange's, handed out even when not active
  BOOL active = TRUE;
  HRESULT caretAnswer = S_OK;
  Range* document = nullptr;
  NOT_CALLED(RangeFromPoint, POINT, uia::IUIAutomationTextRange**)
  NOT_CALLED(RangeFromChild, IUnknown*, uia::IUIAutomationTextRange**)
  HRESULT STDMETHODCALLTYPE GetSelection(uia::IUIAutomationTextRangeArray** out) override {
    if (selection == nullptr) return E_FAIL;
    selection->AddRef();
    *out = selection;
    return S_OK;
  }
  NOT_CALLED(GetVisibleRanges, uia::IUIAutomationTextRangeArray**)
  HRESULT STDMETHODCALLTYPE get_DocumentRange(uia::IUIAutomationTextRange** out) override {
    if (document == nullptr) return E_FAIL;
    document->AddRef();
    *out = document;
    return S_OK;
  }
  NOT_CALLED(get_SupportedTextSelection, int*)
  NOT_CALLED(RangeFromAnnotation, IUnknown*, uia::IUIAutomationTextRange**)
  HRESULT STDMETHODCALLTYPE GetCaretRange(BOOL* isActive, uia::IUIAutomationTextRange** out) override {
    *isActive = active;
    *out = caret;
    // The reference is added whatever `active` and `caretAnswer` say. A caller that turns the
    // range down for either reason still has to release it, which the caret's count shows.
    if (caret != nullptr) caret->AddRef();
    return caretAnswer;
  }
};

// Answers every property id with the one VARIANT and every pattern id with the one pattern. What
// was asked for is only recorded, so a wrong id shows in the checks of `askedProperty` and
// `askedPattern`, not in the answer.
struct Element : StandIn<uia::IUIAutomationElement> {
  VARIANT property{};  // what every property read answers (copied)
  HRESULT propertyAnswer = S_OK;
  int askedProperty = 0;
  TextPattern* pattern = nullptr;
  int askedPattern = 0;
  IID askedInterface{};

  NOT_CALLED(SetFocus)
  NOT_CALLED(GetRuntimeId, SAFEARRAY**)
  NOT_CALLED(FindFirst, int, IUnknown*, uia::IUIAutomationElement**)
  NOT_CALLED(FindAll, int, IUnknown*, IUnknown**)
  NOT_CALLED(FindFirstBuildCache, int, IUnknown*, IUnknown*, uia::IUIAutomationElement**)
  NOT_CALLED(FindAllBuildCache, int, IUnknown*, IUnknown*, IUnknown**)
  NOT_CALLED(BuildUpdatedCache, IUnknown*, uia::IUIAutomationElement**)
  BOOL askedIgnoringDefault = TRUE;
  NOT_CALLED(GetCurrentPropertyValue, int, VARIANT*)
  HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int id, BOOL ignoreDefault, VARIANT* out) override {
    askedProperty = id;
    // The field starts as TRUE, so finding FALSE in it proves that a call came through here and
    // passed FALSE.
    askedIgnoringDefault = ignoreDefault;
    // VariantCopy clears its destination first, so `out` must already be a valid VARIANT; a stray
    // type in it could make that clearing free a pointer that is none.
    VariantInit(out);
    // For a VT_BSTR this allocates a second string, so the layer clears its own copy and the
    // test's stays valid until the test clears it.
    VariantCopy(out, &property);
    return propertyAnswer;
  }
  NOT_CALLED(GetCachedPropertyValue, int, VARIANT*)
  NOT_CALLED(GetCachedPropertyValueEx, int, BOOL, VARIANT*)
  HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int id, REFIID riid, void** out) override {
    askedPattern = id;
    askedInterface = riid;
    *out = nullptr;
    if (pattern == nullptr) return S_OK;  // supported by no pattern: success and null
    // A void** carries no type, so the pointer is cast to the interface before it is stored; the
    // receiver will treat the bare address as that interface.
    pattern->AddRef();
    *out = static_cast<uia::IUIAutomationTextPattern2*>(pattern);
    return S_OK;
  }
};

// Handlers and elements given to it are kept as plain pointers without AddRef. The reference
// counts checked in Handlers thus reflect only what the layer and the test took.
struct Automation : StandIn<uia::IUIAutomation> {
  Element* focused = nullptr;
  HRESULT answer = S_OK;
  Element* root = nullptr;
  HRESULT addEventAnswer = S_OK;
  IUnknown* focusHandler = nullptr;
  IUnknown* eventHandler = nullptr;
  uia::IUIAutomationElement* eventElement = nullptr;
  int eventId = 0;
  int eventScope = 0;
  int removedAll = 0;

  NOT_CALLED(CompareElements, uia::IUIAutomationElement*, uia::IUIAutomationElement*, BOOL*)
  NOT_CALLED(CompareRuntimeIds, SAFEARRAY*, SAFEARRAY*, BOOL*)
  HRESULT STDMETHODCALLTYPE GetRootElement(uia::IUIAutomationElement** out) override {
    *out = root;
    if (root == nullptr) return E_FAIL;
    root->AddRef();
    return S_OK;
  }
  NOT_CALLED(ElementFromHandle, HWND, uia::IUIAutomationElement**)
  NOT_CALLED(ElementFromPoint, POINT, uia::IUIAutomationElement**)
  HRESULT STDMETHODCALLTYPE GetFocusedElement(uia::IUIAutomationElement** out) override {
    *out = focused;
    // Counted even when `answer` is a failure, which lets a test script a failing call that still
    // leaves an element to be released.
    if (focused != nullptr) focused->AddRef();
    return answer;
  }
  NOT_CALLED(GetRootElementBuildCache, IUnknown*, uia::IUIAutomationElement**)
  NOT_CALLED(ElementFromHandleBuildCache, HWND, IUnknown*, uia::IUIAutomationElement**)
  NOT_CALLED(ElementFromPointBuildCache, POINT, IUnknown*, uia::IUIAutomationElement**)
  NOT_CALLED(GetFocusedElementBuildCache, IUnknown*, uia::IUIAutomationElement**)
  NOT_CALLED(CreateTreeWalker, IUnknown*, IUnknown**)
  NOT_CALLED(get_ControlViewWalker, IUnknown**)
  NOT_CALLED(get_ContentViewWalker, IUnknown**)
  NOT_CALLED(get_RawViewWalker, IUnknown**)
  NOT_CALLED(get_RawViewCondition, IUnknown**)
  NOT_CALLED(get_ControlViewCondition, IUnknown**)
  NOT_CALLED(get_ContentViewCondition, IUnknown**)
  NOT_CALLED(CreateCacheRequest, IUnknown**)
  NOT_CALLED(CreateTrueCondition, IUnknown**)
  NOT_CALLED(CreateFalseCondition, IUnknown**)
  NOT_CALLED(CreatePropertyCondition, int, VARIANT, IUnknown**)
  NOT_CALLED(CreatePropertyConditionEx, int, VARIANT, int, IUnknown**)
  NOT_CALLED(CreateAndCondition, IUnknown*, IUnknown*, IUnknown**)
  NOT_CALLED(CreateAndConditionFromArray, SAFEARRAY*, IUnknown**)
  NOT_CALLED(CreateAndConditionFromNativeArray, IUnknown**, int, IUnknown**)
  NOT_CALLED(CreateOrCondition, IUnknown*, IUnknown*, IUnknown**)
  NOT_CALLED(CreateOrConditionFromArray, SAFEARRAY*, IUnknown**)
  NOT_CALLED(CreateOrConditionFromNativeArray, IUnknown**, int, IUnknown**)
  NOT_CALLED(CreateNotCondition, IUnknown*, IUnknown**)
  HRESULT STDMETHODCALLTYPE AddAutomationEventHandler(int id, uia::IUIAutomationElement* element, int scope,
                                                      IUnknown* cacheRequest, IUnknown* handler) override {
    eventId = id;
    eventElement = element;
    eventScope = scope;
    eventHandler = handler;
    // The arguments above are recorded first, so they can be checked after a failure too. A cache
    // request is turned down, which makes the layer's registration fail if it ever passes one.
    return cacheRequest == nullptr ? addEventAnswer : E_INVALIDARG;
  }
  NOT_CALLED(RemoveAutomationEventHandler, int, uia::IUIAutomationElement*, IUnknown*)
  NOT_CALLED(AddPropertyChangedEventHandlerNativeArray, uia::IUIAutomationElement*, int, IUnknown*, IUnknown*, int*,
             int)
  NOT_CALLED(AddPropertyChangedEventHandler, uia::IUIAutomationElement*, int, IUnknown*, IUnknown*, SAFEARRAY*)
  NOT_CALLED(RemovePropertyChangedEventHandler, uia::IUIAutomationElement*, IUnknown*)
  NOT_CALLED(AddStructureChangedEventHandler, uia::IUIAutomationElement*, int, IUnknown*, IUnknown*)
  NOT_CALLED(RemoveStructureChangedEventHandler, uia::IUIAutomationElement*, IUnknown*)
  HRESULT STDMETHODCALLTYPE AddFocusChangedEventHandler(IUnknown* cacheRequest, IUnknown* handler) override {
    focusHandler = handler;
    // `addEventAnswer` plays no part here: a test can let this registration succeed and the other
    // one fail.
    return cacheRequest == nullptr ? S_OK : E_INVALIDARG;
  }
  NOT_CALLED(RemoveFocusChangedEventHandler, IUnknown*)
  HRESULT STDMETHODCALLTYPE RemoveAllEventHandlers() override {
    // Only counted. The recorded handler pointers stay, so a removal is visible in this number
    // alone.
    ++removedAll;
    return S_OK;
  }
  NOT_CALLED(IntNativeArrayToSafeArray, int*, int, SAFEARRAY**)
  NOT_CALLED(IntSafeArrayToNativeArray, SAFEARRAY*, int**, int*)
  NOT_CALLED(RectToVariant, RECT, VARIANT*)
  NOT_CALLED(VariantToRect, VARIANT, RECT*)
  NOT_CALLED(SafeArrayToRectNativeArray, SAFEARRAY*, RECT**, int*)
  NOT_CALLED(CreateProxyFactoryEntry, IUnknown*, IUnknown**)
  NOT_CALLED(get_ProxyFactoryMapping, IUnknown**)
  NOT_CALLED(GetPropertyProgrammaticName, int, BSTR*)
  NOT_CALLED(GetPatternProgrammaticName, int, BSTR*)
  NOT_CALLED(PollForPotentialSupportedPatterns, uia::IUIAutomationElement*, SAFEARRAY**, SAFEARRAY**)
  NOT_CALLED(PollForPotentialSupportedProperties, uia::IUIAutomationElement*, SAFEARRAY**, SAFEARRAY**)
  NOT_CALLED(CheckNotSupported, VARIANT, BOOL*)
  NOT_CALLED(get_ReservedNotSupportedValue, IUnknown**)
  NOT_CALLED(get_ReservedMixedAttributeValue, IUnknown**)
  NOT_CALLED(ElementFromIAccessible, IUnknown*, int, uia::IUIAutomationElement**)
  NOT_CALLED(ElementFromIAccessibleBuildCache, IUnknown*, int, IUnknown*, uia::IUIAutomationElement**)
};

// The parameter type makes the compiler convert to IUnknown* before the type is lost in w::Object.
// An address stored as such must be cast back to the very type it had, and Handlers casts an
// Object back to IUnknown*.
w::Object ObjectOf(IUnknown* object) { return object; }

// Goes from a success to a failure that still hands out an element, and then to a success without
// one, since the layer has to answer null for the last two for different reasons.
void FocusedElement() {
  Automation automation;
  Element element;
  automation.focused = &element;
  w::Object focused = w::FocusedElement(ObjectOf(&automation));
  Check(focused == ObjectOf(&element), "FocusedElement: the focused element");
  // One is the test's own and one came from GetFocusedElement; 3 would mean the layer had added
  // another.
  Check(element.references == 2, "FocusedElement: one reference, the caller's");
  w::ReleaseObject(focused);
  Check(element.references == 1, "ReleaseObject: releases it");
  automation.answer = E_FAIL;  // a failure that still handed an element out
  Check(w::FocusedElement(ObjectOf(&automation)) == nullptr, "FocusedElement: null on failure");
  // GetFocusedElement raised the count to 2 before failing. As the caller gets null and cannot
  // release anything, the layer must have brought it back to 1.
  Check(element.references == 1, "FocusedElement: a failure's element released");
  automation.answer = S_OK;
  automation.focused = nullptr;
  Check(w::FocusedElement(ObjectOf(&automation)) == nullptr, "FocusedElement: null for none");
}

// One element is given a new type or answer before each group of reads. A read must yield a value
// only where the VARIANT has exactly the expected type, so neither an integer nor a boolean passes
// for the other.
void Properties() {
  Element element;
  element.property.vt = VT_I4;
  element.property.lVal = 4242;
  Check(w::IntProperty(ObjectOf(&element), w::kProcessIdProperty) == 4242, "IntProperty: VT_I4");
  Check(element.askedProperty == w::kProcessIdProperty, "IntProperty: the property asked for");
  Check(element.askedIgnoringDefault == FALSE, "IntProperty: GetCurrentPropertyValueEx with its default values");
  // `!` on an optional asks whether it is empty, not whether its value is false. The check for
  // VARIANT_FALSE below therefore compares with `false`, which an empty optional does not equal.
  Check(!w::BoolProperty(ObjectOf(&element), w::kIsPasswordProperty), "BoolProperty: not of VT_I4");
  // The type may be overwritten without VariantClear because integers and booleans own no memory.
  element.property.vt = VT_BOOL;
  element.property.boolVal = VARIANT_TRUE;
  Check(w::BoolProperty(ObjectOf(&element), w::kIsPasswordProperty) == true, "BoolProperty: VARIANT_TRUE");
  Check(!w::IntProperty(ObjectOf(&element), w::kControlTypeProperty), "IntProperty: not of VT_BOOL");
  element.property.boolVal = VARIANT_FALSE;
  Check(w::BoolProperty(ObjectOf(&element), w::kIsPasswordProperty) == false, "BoolProperty: VARIANT_FALSE");
  // The property still holds a valid VT_BOOL, so only the HRESULT can be the reason for an empty
  // result.
  element.propertyAnswer = E_FAIL;
  Check(!w::BoolProperty(ObjectOf(&element), w::kIsPasswordProperty), "BoolProperty: nullopt on failure");
  element.propertyAnswer = S_OK;
  element.property.vt = VT_EMPTY;  // a property the element does not support
  Check(!w::IntProperty(ObjectOf(&element), w::kControlTypeProperty), "IntProperty: nullopt for VT_EMPTY");
  element.property.vt = VT_BSTR;  // copied out and cleared by the layer
  element.property.bstrVal = SysAllocString(L"a string");
  Check(!w::IntProperty(ObjectOf(&element), w::kControlTypeProperty), "IntProperty: nullopt for VT_BSTR");
  // Frees the string the test allocated; the one the layer received was a separate copy.
  VariantClear(&element.property);
  Check(element.references == 1, "properties take no reference");
}

// Walks from the element to its pattern, from there to the ranges, and on to their text and
// rectangles. Each object is released only after its last use, and the counts are compared once at
// the end, so a reference leaked by a failing call in between shows there too.
void Selection() {
  Element element;
  Check(w::TextPattern(ObjectOf(&element)) == nullptr, "TextPattern: null where there is none");
  Check(element.askedPattern == 10014, "TextPattern: UIA_TextPatternId");
  Check(IsEqualIID(element.askedInterface, uia::kIUIAutomationTextPattern), "TextPattern: its interface");
  TextPattern pattern;
  element.pattern = &pattern;
  w::Object textPattern = w::TextPattern(ObjectOf(&element));
  Check(textPattern == ObjectOf(&pattern), "TextPattern: the pattern");
  Check(w::TextSelection(textPattern) == nullptr, "TextSelection: null on failure");

  Range first;
  Range second;
  // Built with its length because a NUL ends a plain string: SysAllocString would keep only "a",
  // while SysAllocStringLen copies all 3 units. The expected std::u16string is given its length
  // for the same reason.
  const wchar_t withNull[] = {L'a', L'\0', L'b'};
  first.text = SysAllocStringLen(withNull, 3);
  // The second range fails in every call that uses `answer`, while RangeAt can still hand it out.
  second.answer = E_FAIL;
  Ranges ranges;
  ranges.ranges = {&first, &second};
  pattern.selection = &ranges;
  w::Object selection = w::TextSelection(textPattern);
  Check(selection == ObjectOf(&ranges), "TextSelection: the ranges");
  Check(w::RangeCount(selection) == 2, "RangeCount");
  w::Object range = w::RangeAt(selection, 0);
  Check(range == ObjectOf(&first), "RangeAt: the first");
  Check(w::RangeText(range) == std::u16string(u"a\0b", 3), "RangeText: every unit, a NUL too");
  Check(first.asked == -1, "RangeText: the whole text (-1)");
  w::ReleaseObject(range);
  // The read above took the BSTR away, so GetText now succeeds with null. That has to give an
  // empty string, not the nullopt that stands for a failure.
  Check(w::RangeText(ObjectOf(&first)) == std::u16string(), "RangeText: a null BSTR is empty");
  range = w::RangeAt(selection, 1);
  Check(!w::RangeText(range), "RangeText: nullopt on failure");
  w::ReleaseObject(range);
  // The array holds 2 ranges, so index 2 is the first that GetElement refuses.
  Check(w::RangeAt(selection, 2) == nullptr, "RangeAt: null past the end");
  // Two rectangles of four doubles each, all eight expected back in one flat list.
  first.rectangles = {10, 20, 30, 16, 10, 36, 12, 16};
  first.answer = S_OK;
  Check(w::RangeRectangles(ObjectOf(&first)) == first.rectangles, "RangeRectangles: every double, in order");
  // The call still succeeds and the array still has 8 elements; the element type is the only thing
  // the layer can refuse it by.
  first.rectanglesType = VT_I4;
  Check(!w::RangeRectangles(ObjectOf(&first)), "RangeRectangles: nullopt for an array of another type");
  // The type is put back so that the next nullopt can only come from the failing HRESULT.
  first.rectanglesType = VT_R8;
  first.answer = E_FAIL;
  Check(!w::RangeRectangles(ObjectOf(&first)), "RangeRectangles: nullopt on failure");
  w::ReleaseObject(selection);
  Check(w::DocumentRange(textPattern) == nullptr, "DocumentRange: null on failure");
  Range document;
  pattern.document = &document;
  w::Object whole = w::DocumentRange(textPattern);
  Check(whole == ObjectOf(&document), "DocumentRange: the document's range");
  w::ReleaseObject(whole);
  w::ReleaseObject(textPattern);
  Check(pattern.references == 1 && ranges.references == 1 && first.references == 1 && second.references == 1 &&
            document.references == 1,
        "every reference taken is given back");
}

// The text range calls around a selection, and TextPattern2's caret.
void TextRanges() {
  Range range;
  Range copy;
  // `clone` below is `copy` itself, so whatever is called on the clone is recorded in `copy`,
  // while `range` serves as the other range passed in.
  range.clone = &copy;
  w::Object clone = w::CloneRange(ObjectOf(&range));
  Check(clone == ObjectOf(&copy) && copy.references == 2, "CloneRange: the copy, one reference the caller's");
  range.clone = nullptr;
  Check(w::CloneRange(ObjectOf(&range)) == nullptr, "CloneRange: null on failure");

  Check(w::MoveEndpointToEndpoint(clone, w::kRangeEnd, ObjectOf(&range), w::kRangeStart),
        "MoveEndpointToEndpoint");
  Check(copy.byRangeEndpoint == 1 && copy.byRange == &range && copy.byRangeTargetEndpoint == 0,
        "MoveEndpointToEndpoint: MoveEndpointByRange(End, the other, Start)");
  // Differs from the -200 asked for, so returning the request instead of the distance moved would
  // be noticed.
  copy.moveAnswer = -3;
  Check(w::MoveEndpointByUnit(clone, w::kRangeStart, w::kCharacterUnit, -200) == -3,
        "MoveEndpointByUnit: how far it moved");
  Check(copy.movedEndpoint == 0 && copy.movedUnit == 0 && copy.movedCount == -200,
        "MoveEndpointByUnit: the endpoint, TextUnit_Character and the count");
  Check(w::ExpandToEnclosingUnit(clone, w::kCharacterUnit) && copy.expandedTo == 0, "ExpandToEnclosingUnit");
  copy.text = SysAllocString(L"abc");
  Check(w::RangeText(clone, 200) == u"abc" && copy.asked == 200, "RangeText: at most the length asked");
  // Fails the three calls below at once. `moveAnswer` is still -3, so the nullopt expected of
  // MoveEndpointByUnit must come from the HRESULT.
  copy.answer = E_FAIL;
  Check(!w::MoveEndpointByUnit(clone, w::kRangeEnd, w::kCharacterUnit, 5), "MoveEndpointByUnit: nullopt on failure");
  Check(!w::MoveEndpointToEndpoint(clone, w::kRangeStart, ObjectOf(&range), w::kRangeEnd),
        "MoveEndpointToEndpoint: false on failure");
  Check(!w::ExpandToEnclosingUnit(clone, w::kCharacterUnit), "ExpandToEnclosingUnit: false on failure");
  w::ReleaseObject(clone);

  Element element;
  Check(w::TextPattern2(ObjectOf(&element)) == nullptr, "TextPattern2: null where there is none");
  Check(element.askedPattern == 10024 && IsEqualIID(element.askedInterface, uia::kIUIAutomationTextPattern2),
        "TextPattern2: UIA_TextPattern2Id, its interface");
  TextPattern pattern;
  element.pattern = &pattern;
  w::Object pattern2 = w::TextPattern2(ObjectOf(&element));
  Check(pattern2 == static_cast<IUnknown*>(static_cast<uia::IUIAutomationTextPattern2*>(&pattern)),
        "TextPattern2: the pattern");
  Range caret;
  pattern.caret = &caret;
  w::Object at = w::CaretRange(pattern2);
  Check(at == ObjectOf(&caret) && caret.references == 2, "CaretRange: the caret's range");
  w::ReleaseObject(at);
  // GetCaretRange goes on handing out the range with a reference, taking the count to 2; the layer
  // must drop it because its caller gets null.
  pattern.active = FALSE;
  Check(w::CaretRange(pattern2) == nullptr && caret.references == 1,
        "CaretRange: null, and the range released, where the text has not the focus");
  // Active again, so that the failing answer is the only reason left for a null.
  pattern.active = TRUE;
  pattern.caretAnswer = E_FAIL;
  Check(w::CaretRange(pattern2) == nullptr && caret.references == 1, "CaretRange: null on failure");
  w::ReleaseObject(pattern2);
  Check(range.references == 1 && copy.references == 1 && pattern.references == 1 && element.references == 1,
        "every reference taken is given back");
}

std::vector<uint32_t> heardFrom;
// A foreground event is stored as 0xFFFFFFFF instead of its pid, so one arriving by mistake would
// not match the list that Handlers expects.
void Heard(uint32_t pid, bool foreground) { heardFrom.push_back(foreground ? 0xFFFFFFFF : pid); }

void Handlers() {
  w::Object handler = w::CreateAutomationHandler(&Heard);
  auto* unknown = static_cast<IUnknown*>(handler);
  uia::IUIAutomationFocusChangedEventHandler* focus = nullptr;
  uia::IUIAutomationEventHandler* events = nullptr;
  IUnknown* same = nullptr;
  void* other = nullptr;
  Check(SUCCEEDED(unknown->QueryInterface(uia::kIUIAutomationFocusChangedEventHandler, reinterpret_cast<void**>(&focus))),
        "the handler answers IUIAutomationFocusChangedEventHandler");
  Check(SUCCEEDED(unknown->QueryInterface(uia::kIUIAutomationEventHandler, reinterpret_cast<void**>(&events))),
        "the handler answers IUIAutomationEventHandler");
  // COM requires this query to give the same IUnknown address each time, as that is how two
  // pointers are recognised as one object.
  Check(SUCCEEDED(unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same))) && same == unknown,
        "the handler answers IUnknown as itself");
  Check(unknown->QueryInterface(uia::kIUIAutomationTextPattern, &other) == E_NOINTERFACE && other == nullptr,
        "the handler answers no other interface");

  Element sender;
  sender.property.vt = VT_I4;
  sender.property.lVal = 4242;
  focus->HandleFocusChangedEvent(&sender);
  events->HandleAutomationEvent(&sender, uia::kTextSelectionChangedEvent);
  // An event without a sender must still be heard, and gives the 0 that ends the list compared
  // next.
  focus->HandleFocusChangedEvent(nullptr);
  Check(heardFrom == std::vector<uint32_t>{4242, 4242, 0}, "the handler's events name the sender's process");
  Check(sender.askedProperty == w::kProcessIdProperty, "the handler asks for UIA_ProcessIdPropertyId");

  Automation automation;
  // `root` is still null, so GetRootElement fails and there is nothing to register the text event
  // on.
  Check(!w::AddAutomationHandlers(ObjectOf(&automation), handler), "AddAutomationHandlers: false without a root");
  Element root;
  automation.root = &root;
  Check(w::AddAutomationHandlers(ObjectOf(&automation), handler), "AddAutomationHandlers");
  Check(automation.focusHandler == focus, "the focus handler registered");
  // The handler must arrive as its IUIAutomationEventHandler pointer, the same one the query above
  // gave, since the parameter is a mere IUnknown*.
  Check(automation.eventHandler == events && automation.eventId == uia::kTextSelectionChangedEvent &&
            automation.eventElement == &root && automation.eventScope == uia::kTreeScopeSubtree,
        "the text selection's handler registered on the root's subtree");
  Check(root.references == 1, "the root given back");
  // Covers both attempts so far, the one without a root and the one that succeeded.
  Check(automation.removedAll == 0, "nothing removed");
  // The root is there and the focus registration succeeds, so only the text event's registration
  // fails, and the layer has to undo what is half done.
  automation.addEventAnswer = E_FAIL;
  Check(!w::AddAutomationHandlers(ObjectOf(&automation), handler), "AddAutomationHandlers: false on failure");
  Check(automation.removedAll == 1, "a failure removes what was added");
  w::RemoveAutomationHandlers(ObjectOf(&automation));
  Check(automation.removedAll == 2, "RemoveAutomationHandlers");

  // `&&` runs the releases from left to right. The handler was created with 1 reference and the
  // three queries made it 4, so they must return 3, 2 and 1. A reference left over from the
  // registrations would make the first return 4.
  Check(focus->Release() == 3 && events->Release() == 2 && same->Release() == 1, "the handler counts references");
  // Gives back the last reference, the one from CreateAutomationHandler; `unknown` must not be
  // used after this.
  w::ReleaseObject(handler);
}

}  // namespace

int main() {
  // Comes before the test functions, so that the thread has its COM apartment by the time the
  // layer's calls are made.
  Check(w::EnterApartment(), "EnterApartment");
  Check(w::EnterApartment(), "EnterApartment: again on the same thread");
  FocusedElement();
  Properties();
  Selection();
  TextRanges();
  Handlers();
  std::printf("%d failed\n", failures);
  // The number of failed checks, 0 when all held.
  return failures;
}
