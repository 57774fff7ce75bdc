// COM for the Win32 layer: an interface pointer released with its owner, and COM for the calling
// thread for as long as a call needs it.
#pragma once

#include <windows.h>
// objbase.h needs the types of windows.h first.
#include <objbase.h>

namespace tav::platform::win32 {

template <typename T>
class ComPointer {
 public:
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  T** out() { return &pointer_; }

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

}  // namespace tav::platform::win32
