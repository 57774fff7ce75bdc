// A stand-in for SAP GUI's scripting entry for the Windows tests: a COM object of our own that
// answers IDispatch's GetIDsOfNames and Invoke from a scripted object tree (platform's
// FakeSapObject: windows, text fields, buttons, check boxes, combo boxes, grids), registered in
// the running object table under a display name containing "SAPGUI". The real late-bound calls,
// the table scan, the conversions and every release then run against it. It follows the public
// description of the scripting object model (properties read by name, collections with "Count" and
// "ElementAt", a session's "FindById"); a failing member answers DISP_E_EXCEPTION as SAP GUI's do.
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text/utf16_win32.h"
#include "platform/fakes/fake_sap_scripting.h"

namespace tav::testing::win32 {

// One DISPID per member name, shared by all stand-in objects.
class SapStandInNames {
 public:
  static DISPID id_of(const std::string& name) {
    const std::lock_guard lock(mutex());
    auto& ids = table();
    const auto [at, added] = ids.try_emplace(name, static_cast<DISPID>(ids.size() + 1));
    if (added) names().push_back(name);
    return at->second;
  }
  static const std::string* name_of(DISPID id) {
    const std::lock_guard lock(mutex());
    if (id < 1 || static_cast<std::size_t>(id) > names().size()) return nullptr;
    return &names()[static_cast<std::size_t>(id - 1)];
  }

 private:
  static std::mutex& mutex() {
    static std::mutex shared;
    return shared;
  }
  static std::map<std::string, DISPID>& table() {
    static std::map<std::string, DISPID> shared;
    return shared;
  }
  static std::vector<std::string>& names() {
    static std::vector<std::string> shared;
    return shared;
  }
};

// The reference count and QueryInterface of a COM object of the tests that offers IUnknown and
// `Interface` (whose IID is `kInterface`): the object, a `Derived`, is deleted with its last reference.
template <typename Derived, typename Interface, const IID& kInterface>
class TestComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kInterface)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(left);
  }

 protected:
  TestComObject() = default;
  ~TestComObject() = default;

 private:
  std::atomic<long> references_{1};
};

class SapStandIn final : public TestComObject<SapStandIn, IDispatch, IID_IDispatch> {
 public:
  explicit SapStandIn(platform::FakeSapObjectPtr object) : object_(std::move(object)) { ++live_count(); }
  SapStandIn(const SapStandIn&) = delete;
  SapStandIn& operator=(const SapStandIn&) = delete;

  // How many stand-in objects exist: 0 again after a call proves that every reference was released.
  static std::atomic<long>& live_count() {
    static std::atomic<long> count{0};
    return count;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count != 1) return E_INVALIDARG;
    const std::string name = text::narrow(names[0]);
    const bool known = object_->properties.contains(name) || object_->methods.contains(name) ||
                       (name == "Children" && object_->has_children);
    if (!known) {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = SapStandInNames::id_of(name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    const std::string* name = SapStandInNames::name_of(id);
    if (name == nullptr || params == nullptr) return DISP_E_MEMBERNOTFOUND;
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
      if (params->cArgs != 1 || params->cNamedArgs != 1 ||
          params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
        return DISP_E_BADPARAMCOUNT;
      }
      const auto value = fake_value_of(params->rgvarg[0]);
      if (!value) return DISP_E_TYPEMISMATCH;
      return object_->put(*name, *value) ? S_OK : DISP_E_EXCEPTION;
    }
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // A method call that wants no result. Across processes the marshaler hands a result to fill
    // even when the caller gave none, so the flags alone tell it from a read.
    if (flags == DISPATCH_METHOD && params->cArgs == 0) {
      if (result != nullptr) ::VariantInit(result);
      return object_->invoke(*name) ? S_OK : DISP_E_EXCEPTION;
    }
    std::vector<platform::SapArg> args;
    for (UINT i = params->cArgs; i > 0; --i) {
      const VARIANT& arg = params->rgvarg[i - 1];
      if (arg.vt == VT_I4) {
        args.emplace_back(static_cast<std::int32_t>(arg.lVal));
      } else if (arg.vt == VT_BSTR) {
        args.emplace_back(text::narrow(std::wstring_view(arg.bstrVal, ::SysStringLen(arg.bstrVal))));
      } else {
        return DISP_E_TYPEMISMATCH;
      }
    }
    const auto value = object_->call(*name, args);
    if (!value) return DISP_E_EXCEPTION;
    if (result != nullptr) write_variant(*value, *result);
    return S_OK;
  }

 private:
  friend TestComObject;
  ~SapStandIn() { --live_count(); }

  static std::optional<platform::FakeSapValue> fake_value_of(const VARIANT& value) {
    switch (value.vt) {
      case VT_BSTR:
        return platform::FakeSapValue(
            text::narrow(std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal))));
      case VT_BOOL:
        return platform::FakeSapValue(value.boolVal != VARIANT_FALSE);
      case VT_I4:
        return platform::FakeSapValue(static_cast<std::int32_t>(value.lVal));
      default:
        return std::nullopt;
    }
  }

  static void write_variant(const platform::FakeSapValue& value, VARIANT& out) {
    ::VariantInit(&out);
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
      out.vt = VT_I4;
      out.lVal = *number;
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      out.vt = VT_BOOL;
      out.boolVal = *flag ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      const auto wide = text::widen(*text).value_or(L"");
      out.vt = VT_BSTR;
      out.bstrVal = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    } else if (const auto* object = std::get_if<platform::FakeSapObjectPtr>(&value);
               object != nullptr && *object) {
      out.vt = VT_DISPATCH;
      out.pdispVal = new SapStandIn(*object);
    }
  }

  platform::FakeSapObjectPtr object_;
};

// The stand-in entry registered in the running object table for as long as it lives.
class SapStandInRegistration {
 public:
  // Wine starts the service behind the running object table on first use; on a loaded machine the
  // first registrations can fail while it starts, so they are tried again for as long as only a
  // hang would take.
  SapStandInRegistration(platform::FakeSapObjectPtr entry, const wchar_t* item = L"SAPGUI") {
    const ULONGLONG give_up = ::GetTickCount64() + kRegistrationBoundMs;
    while (!try_register(entry, item) && ::GetTickCount64() < give_up) ::Sleep(100);
  }
  SapStandInRegistration(const SapStandInRegistration&) = delete;
  SapStandInRegistration& operator=(const SapStandInRegistration&) = delete;
  ~SapStandInRegistration() {
    if (table_ != nullptr) {
      if (cookie_ != 0) table_->Revoke(cookie_);
      table_->Release();
    }
  }

  bool registered() const { return cookie_ != 0; }
  HRESULT result() const { return result_; }

 private:
  static constexpr ULONGLONG kRegistrationBoundMs = 120'000;

  bool try_register(const platform::FakeSapObjectPtr& entry, const wchar_t* item) {
    IRunningObjectTable* table = nullptr;
    result_ = ::GetRunningObjectTable(0, &table);
    if (FAILED(result_)) return false;
    IMoniker* moniker = nullptr;
    result_ = ::CreateItemMoniker(L"!", item, &moniker);
    if (SUCCEEDED(result_)) {
      auto* object = new SapStandIn(entry);
      result_ = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, moniker, &cookie_);
      if (FAILED(result_)) cookie_ = 0;
      object->Release();
      moniker->Release();
    }
    if (cookie_ == 0) {
      table->Release();
      return false;
    }
    table_ = table;
    return true;
  }

  HRESULT result_ = E_FAIL;
  IRunningObjectTable* table_ = nullptr;
  DWORD cookie_ = 0;
};

// The stand-in program (tests/desktop/sap/standin_main.cpp) serving a scripted session from a
// process of its own, with a pipe as its standard input: closing the pipe ends it.
class SapStandInProcess {
 public:
  // The program's path when it lies in `folder` (relative to this program's folder).
  static std::wstring beside_this_program(const std::wstring& folder = L"") {
    wchar_t own[MAX_PATH] = {};
    const DWORD size = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own, size);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + folder + L"tav_sap_standin.exe";
  }

  // `argument` "bench" serves the bench's session of 2,000 components.
  SapStandInProcess(const std::wstring& path, const std::wstring& argument) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    if (!::CreatePipe(&read_end, &input_, &inherit, 0)) return;
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    std::wstring command = L"\"" + path + L"\" " + argument;
    if (::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                         &started)) {
      process_ = started.hProcess;
      ::CloseHandle(started.hThread);
    }
    ::CloseHandle(read_end);
  }
  SapStandInProcess(const SapStandInProcess&) = delete;
  SapStandInProcess& operator=(const SapStandInProcess&) = delete;
  ~SapStandInProcess() {
    static_cast<void>(finish());
    if (process_ != nullptr) ::CloseHandle(process_);
  }

  bool started() const { return process_ != nullptr; }
  bool running() const { return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // Closes its input and waits for it to end; its exit status, or none when it does not end.
  std::optional<DWORD> finish() {
    if (input_ != nullptr) {
      ::CloseHandle(input_);
      input_ = nullptr;
    }
    if (process_ == nullptr) return std::nullopt;
    if (::WaitForSingleObject(process_, 120'000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_, 1);
      return std::nullopt;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process_, &status);
    return status;
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE process_ = nullptr;
};

}  // namespace tav::testing::win32
