#include "platform/win32/dispatch.h"

#include <algorithm>
#include <vector>

#include "base/text/utf16_win32.h"

namespace tav::platform::win32 {
namespace {

// A failed call may leave an error object on the thread; nobody reads it, so it goes at once.
void drop_error_info() {
  IErrorInfo* info = nullptr;
  if (::GetErrorInfo(0, &info) == S_OK && info != nullptr) info->Release();
}

// VariantChangeType reads its source without changing it; its declaration just lacks the const.
VARIANT* change_source(const VariantGuard& value) { return const_cast<VARIANT*>(&value.value()); }

}  // namespace

std::optional<DISPID> dispatch_id(IDispatch* object, std::string_view name) {
  if (object == nullptr) return std::nullopt;
  // Member names are short ASCII words: they are widened on the stack, others through UTF-8.
  constexpr std::size_t kShortName = 64;
  wchar_t short_name[kShortName + 1];
  std::optional<std::wstring> long_name;
  LPOLESTR names[1] = {short_name};
  const bool ascii = name.size() <= kShortName &&
                     std::all_of(name.begin(), name.end(), [](char c) { return c > 0 && c < 0x7f; });
  if (ascii) {
    std::copy(name.begin(), name.end(), short_name);
    short_name[name.size()] = L'\0';
  } else {
    long_name = text::widen(name);
    if (!long_name) return std::nullopt;
    names[0] = long_name->data();
  }
  DISPID id = DISPID_UNKNOWN;
  const HRESULT result = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(result) || id == DISPID_UNKNOWN) {
    drop_error_info();
    return std::nullopt;
  }
  return id;
}

std::optional<VariantGuard> dispatch_get(IDispatch* object, std::string_view name) {
  const auto id = dispatch_id(object, name);
  if (!id) return std::nullopt;
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  VariantGuard result;
  if (FAILED(
          object->Invoke(*id, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, result.get(), nullptr, nullptr))) {
    drop_error_info();
    return std::nullopt;
  }
  return result;
}

bool dispatch_put(IDispatch* object, std::string_view name, VariantGuard value) {
  const auto id = dispatch_id(object, name);
  if (!id) return false;
  DISPID named[1] = {DISPID_PROPERTYPUT};
  DISPPARAMS params{value.get(), named, 1, 1};
  if (FAILED(object->Invoke(*id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr))) {
    drop_error_info();
    return false;
  }
  return true;
}

std::optional<VariantGuard> dispatch_call(IDispatch* object, std::string_view name,
                                          std::span<VariantGuard> args) {
  const auto id = dispatch_id(object, name);
  if (!id) return std::nullopt;
  // Invoke takes the arguments last first.
  std::vector<VARIANT> reversed;
  reversed.reserve(args.size());
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) reversed.push_back(arg->value());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()),
                    0};
  VariantGuard result;
  if (FAILED(object->Invoke(*id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result.get(),
                            nullptr, nullptr))) {
    drop_error_info();
    return std::nullopt;
  }
  return result;
}

bool dispatch_invoke(IDispatch* object, std::string_view name) {
  const auto id = dispatch_id(object, name);
  if (!id) return false;
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  if (FAILED(object->Invoke(*id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr))) {
    drop_error_info();
    return false;
  }
  return true;
}

// The conversions go through oleaut32's VariantChangeType, which Windows and wine both have
// (propsys's VariantToStringAlloc is a stub in the wine we test with); they convert the same
// values: texts, numbers, flags and empty values.
std::optional<std::string> variant_text(const VariantGuard& value) {
  const VARIANT& read = value.value();
  if (read.vt == VT_BSTR) {
    return text::narrow(
        std::wstring_view(read.bstrVal, read.bstrVal == nullptr ? 0 : ::SysStringLen(read.bstrVal)));
  }
  VariantGuard converted;
  if (FAILED(::VariantChangeType(converted.get(), change_source(value), VARIANT_ALPHABOOL, VT_BSTR)))
    return std::nullopt;
  const BSTR string = converted.value().bstrVal;
  return text::narrow(std::wstring_view(string, string == nullptr ? 0 : ::SysStringLen(string)));
}

std::optional<std::int32_t> variant_i32(const VariantGuard& value) {
  if (value.value().vt == VT_I4) return static_cast<std::int32_t>(value.value().lVal);
  VariantGuard converted;
  if (FAILED(::VariantChangeType(converted.get(), change_source(value), 0, VT_I4))) return std::nullopt;
  return static_cast<std::int32_t>(converted.value().lVal);
}

std::optional<bool> variant_bool(const VariantGuard& value) {
  if (value.value().vt == VT_BOOL) return value.value().boolVal != VARIANT_FALSE;
  VariantGuard converted;
  if (FAILED(::VariantChangeType(converted.get(), change_source(value), 0, VT_BOOL))) return std::nullopt;
  return converted.value().boolVal != VARIANT_FALSE;
}

ComRef<IDispatch> variant_object(const VariantGuard& value) {
  const VARIANT& variant = value.value();
  if (variant.vt != VT_DISPATCH || variant.pdispVal == nullptr) return {};
  variant.pdispVal->AddRef();
  return ComRef<IDispatch>(variant.pdispVal);
}

}  // namespace tav::platform::win32
