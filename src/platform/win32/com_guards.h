// Owners of COM resources, so that every path out of a call (early returns included) gives back
// what it obtained: an interface reference, a VARIANT, a BSTR, COM for the calling thread.
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <string_view>
#include <utility>

namespace tav::platform::win32 {

// One reference to a COM interface, released with its owner.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller owns.
  explicit ComRef(T* pointer) : pointer_(pointer) {}
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.pointer_, nullptr));
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For a call that hands out a reference: the held one is released first.
  T** out() {
    reset();
    return &pointer_;
  }
  void reset(T* pointer = nullptr) {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = pointer;
  }

 private:
  T* pointer_ = nullptr;
};

// COM (multithreaded) for this thread while the scope lives; a thread already in COM keeps its
// model.
class ComThreadScope {
 public:
  ComThreadScope() : result_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComThreadScope(const ComThreadScope&) = delete;
  ComThreadScope& operator=(const ComThreadScope&) = delete;
  ~ComThreadScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }

 private:
  HRESULT result_;
};

// A VARIANT, cleared (its string freed, its interface released) with its owner.
class VariantGuard {
 public:
  VariantGuard() { ::VariantInit(&value_); }
  VariantGuard(VariantGuard&& other) noexcept : value_(other.value_) { ::VariantInit(&other.value_); }
  VariantGuard& operator=(VariantGuard&& other) noexcept {
    if (this != &other) {
      ::VariantClear(&value_);
      value_ = other.value_;
      ::VariantInit(&other.value_);
    }
    return *this;
  }
  VariantGuard(const VariantGuard&) = delete;
  VariantGuard& operator=(const VariantGuard&) = delete;
  ~VariantGuard() { ::VariantClear(&value_); }

  VARIANT* get() { return &value_; }
  const VARIANT& value() const { return value_; }

  static VariantGuard of_i32(LONG number) {
    VariantGuard guard;
    guard.value_.vt = VT_I4;
    guard.value_.lVal = number;
    return guard;
  }
  static VariantGuard of_bool(bool flag) {
    VariantGuard guard;
    guard.value_.vt = VT_BOOL;
    guard.value_.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return guard;
  }
  // A text as a BSTR of its UTF-16 form; none (VT_EMPTY) when the string cannot be allocated.
  static VariantGuard of_text(std::wstring_view text) {
    VariantGuard guard;
    BSTR string = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (string != nullptr) {
      guard.value_.vt = VT_BSTR;
      guard.value_.bstrVal = string;
    }
    return guard;
  }

 private:
  VARIANT value_;
};

}  // namespace tav::platform::win32
