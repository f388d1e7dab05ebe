// ScopedValue: sole owner of one platform value, released exactly once when
// the holder goes away, so that every path out of a function releases it.
#ifndef SELECTION_SCOPED_VALUE_H_
#define SELECTION_SCOPED_VALUE_H_

#include "platform.h"

namespace selection {

class ScopedValue {
 public:
  ScopedValue() = default;
  explicit ScopedValue(platform::Value value) : value_(value) {}
  ~ScopedValue() { reset(); }

  ScopedValue(ScopedValue&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  ScopedValue& operator=(ScopedValue&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.value_;
      other.value_ = nullptr;
    }
    return *this;
  }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

  platform::Value get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

  // Releases the value held, if any.
  void reset() {
    if (value_ != nullptr) platform::Release(value_);
    value_ = nullptr;
  }

  // For a Copy call's out-parameter: releases what is held and hands out the
  // empty slot, so that whatever the call leaves there, success or not, is owned.
  platform::Value* receive() {
    reset();
    return &value_;
  }

 private:
  platform::Value value_ = nullptr;
};

}  // namespace selection

#endif  // SELECTION_SCOPED_VALUE_H_
