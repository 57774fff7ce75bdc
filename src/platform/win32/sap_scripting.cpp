// SAP GUI Scripting through the running object table and late-bound IDispatch calls. Called on a
// thread that has joined COM (the worker's request thread is in the multithreaded apartment);
// without COM the table cannot be had and SAP GUI reads as not running.
#include "platform/sap_scripting.h"

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <vector>

#include "base/text/utf16_win32.h"
#include "platform/win32/com_guards.h"
#include "platform/win32/dispatch.h"

namespace tav::platform {
namespace {

using win32::ComRef;
using win32::VariantGuard;

std::vector<VariantGuard> variant_args(std::span<const SapArg> args) {
  std::vector<VariantGuard> variants;
  variants.reserve(args.size());
  for (const auto& arg : args) {
    if (const auto* number = std::get_if<std::int32_t>(&arg)) {
      variants.push_back(VariantGuard::of_i32(*number));
    } else {
      variants.push_back(VariantGuard::of_text(text::widen(std::get<std::string>(arg)).value_or(L"")));
    }
  }
  return variants;
}

class ComSapObject final : public SapObject {
 public:
  explicit ComSapObject(ComRef<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {}

  static std::unique_ptr<SapObject> of(const std::optional<VariantGuard>& value) {
    if (!value) return nullptr;
    auto object = win32::variant_object(*value);
    if (!object) return nullptr;
    return std::make_unique<ComSapObject>(std::move(object));
  }

  std::optional<std::string> get_text(std::string_view name) override {
    const auto value = win32::dispatch_get(dispatch_.get(), name);
    return value ? win32::variant_text(*value) : std::nullopt;
  }
  std::optional<std::int32_t> get_i32(std::string_view name) override {
    const auto value = win32::dispatch_get(dispatch_.get(), name);
    return value ? win32::variant_i32(*value) : std::nullopt;
  }
  std::optional<bool> get_bool(std::string_view name) override {
    const auto value = win32::dispatch_get(dispatch_.get(), name);
    return value ? win32::variant_bool(*value) : std::nullopt;
  }
  std::unique_ptr<SapObject> get_object(std::string_view name) override {
    return of(win32::dispatch_get(dispatch_.get(), name));
  }
  std::unique_ptr<SapObject> call_object(std::string_view name, std::span<const SapArg> args) override {
    auto variants = variant_args(args);
    return of(win32::dispatch_call(dispatch_.get(), name, variants));
  }
  std::optional<std::string> call_text(std::string_view name, std::span<const SapArg> args) override {
    auto variants = variant_args(args);
    const auto value = win32::dispatch_call(dispatch_.get(), name, variants);
    return value ? win32::variant_text(*value) : std::nullopt;
  }
  bool put_text(std::string_view name, std::string_view value) override {
    const auto wide = text::widen(value);
    if (!wide) return false;
    return win32::dispatch_put(dispatch_.get(), name, VariantGuard::of_text(*wide));
  }
  bool put_bool(std::string_view name, bool value) override {
    return win32::dispatch_put(dispatch_.get(), name, VariantGuard::of_bool(value));
  }
  bool invoke(std::string_view method) override { return win32::dispatch_invoke(dispatch_.get(), method); }

 private:
  ComRef<IDispatch> dispatch_;
};

// Whether a running-object-table entry is SAP GUI's: its display name contains "SAPGUI" in any
// ASCII letter case.
bool is_sap_gui_moniker(IMoniker* moniker, IBindCtx* context) {
  LPOLESTR display = nullptr;
  if (FAILED(moniker->GetDisplayName(context, nullptr, &display)) || display == nullptr) return false;
  std::string name = text::narrow(display);
  ::CoTaskMemFree(display);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name.find("SAPGUI") != std::string::npos;
}

class Win32SapScripting final : public SapScripting {
 public:
  std::unique_ptr<SapObject> running_sap_gui() override {
    ComRef<IRunningObjectTable> table;
    ComRef<IBindCtx> context;
    ComRef<IEnumMoniker> monikers;
    if (FAILED(::GetRunningObjectTable(0, table.out())) || !table) return nullptr;
    if (FAILED(::CreateBindCtx(0, context.out())) || !context) return nullptr;
    if (FAILED(table->EnumRunning(monikers.out())) || !monikers) return nullptr;
    for (;;) {
      ComRef<IMoniker> moniker;
      ULONG fetched = 0;
      if (monikers->Next(1, moniker.out(), &fetched) != S_OK || fetched != 1 || !moniker) return nullptr;
      if (!is_sap_gui_moniker(moniker.get(), context.get())) continue;
      ComRef<IUnknown> entry;
      if (FAILED(table->GetObject(moniker.get(), entry.out())) || !entry) continue;
      ComRef<IDispatch> dispatch;
      if (FAILED(entry->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.out()))) ||
          !dispatch) {
        continue;
      }
      return std::make_unique<ComSapObject>(std::move(dispatch));
    }
  }
};

}  // namespace

std::shared_ptr<SapScripting> system_sap_scripting() { return std::make_shared<Win32SapScripting>(); }

}  // namespace tav::platform
