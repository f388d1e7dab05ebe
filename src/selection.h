// The binding layer: the exported functions, each a call of one backend
// function whose Promise settles on the script thread; calls of one kind made
// before its next read starts share that read (shared_call.h).
#ifndef SELECTION_SELECTION_H_
#define SELECTION_SELECTION_H_

#include <napi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "backend.h"

namespace selection {

// Settle a call's Promise with the backend's answer or its failure message,
// whichever path the call took.
void Resolve(Napi::Promise::Deferred& deferred, bool value);
void Resolve(Napi::Promise::Deferred& deferred, int32_t value);
void Resolve(Napi::Promise::Deferred& deferred, const std::string& value);
// A selection that cannot become a script object (a text longer than a
// script string can be) rejects as a selection that cannot be read.
void Resolve(Napi::Promise::Deferred& deferred, const impl::Selection& value);
void Resolve(Napi::Promise::Deferred& deferred, const impl::Reading& value);
void Resolve(Napi::Promise::Deferred& deferred, const std::optional<impl::Pointer>& value);
void Resolve(Napi::Promise::Deferred& deferred, const impl::Written& value);
// Rejects with the backend's message and the code that goes with it.
void Reject(Napi::Promise::Deferred& deferred, const std::string& message);

// Entry functions, one per exported function.
Napi::Value CheckAccessibilityPermissions(const Napi::CallbackInfo& info);
Napi::Value CheckInputMonitoringPermissions(const Napi::CallbackInfo& info);
Napi::Value AskForInputMonitoringAccess(const Napi::CallbackInfo& info);
Napi::Value GetSelection(const Napi::CallbackInfo& info);
Napi::Value GetFrontProcessID(const Napi::CallbackInfo& info);
Napi::Value HasTextSelected(const Napi::CallbackInfo& info);
Napi::Value GetFrontApplicationName(const Napi::CallbackInfo& info);
Napi::Value GetFrontApplicationCursorType(const Napi::CallbackInfo& info);
Napi::Value GetFrontApplicationPosition(const Napi::CallbackInfo& info);
// The richer read, under the symbol Symbol.for('frontmost-selection.read'),
// not enumerable: readSelection(bounds, timeoutMs, copy[, contextBefore,
// contextAfter, caret, window]) with copy "" (none), "menu" or "keys" and a
// context of -1 each side for none.
Napi::Value ReadSelection(const Napi::CallbackInfo& info);
// Where the pointer is, under Symbol.for('frontmost-selection.pointer'), not
// enumerable: { x, y } or null.
Napi::Value GetPointer(const Napi::CallbackInfo& info);
// The write, under Symbol.for('frontmost-selection.write'), not enumerable:
// writeSelection(text, timeoutMs, paste).
Napi::Value WriteSelection(const Napi::CallbackInfo& info);

Napi::Object Init(Napi::Env env, Napi::Object exports);
napi_value __napi_Init(napi_env env, napi_value exports);

}  // namespace selection

#endif  // SELECTION_SELECTION_H_
