// Late-bound calls on IDispatch objects, with no type library and no cached ids: each call looks
// its name up with GetIDsOfNames (IID_NULL, LCID 0) and then Invokes it. None of them fails
// loudly: an unknown name or a failed call gives nothing or false, and the error information a
// failure left behind is fetched and released at once.
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win32/com_guards.h"

namespace tav::platform::win32 {

std::optional<DISPID> dispatch_id(IDispatch* object, std::string_view name);

// A property read (DISPATCH_PROPERTYGET).
std::optional<VariantGuard> dispatch_get(IDispatch* object, std::string_view name);

// A property write (DISPATCH_PROPERTYPUT, the one argument named DISPID_PROPERTYPUT). The value is
// cleared in every case, also when the name is unknown.
bool dispatch_put(IDispatch* object, std::string_view name, VariantGuard value);

// A method call or property read with arguments (DISPATCH_METHOD | DISPATCH_PROPERTYGET), the
// arguments given in call order.
std::optional<VariantGuard> dispatch_call(IDispatch* object, std::string_view name,
                                          std::span<VariantGuard> args);

// An action method without arguments and without a result (DISPATCH_METHOD); true on success.
bool dispatch_invoke(IDispatch* object, std::string_view name);

// Conversions of a read value: a text (numbers and other convertible values as their text), a
// 32-bit number, a flag, or an object (VT_DISPATCH, with a reference of its own).
std::optional<std::string> variant_text(const VariantGuard& value);
std::optional<std::int32_t> variant_i32(const VariantGuard& value);
std::optional<bool> variant_bool(const VariantGuard& value);
ComRef<IDispatch> variant_object(const VariantGuard& value);

}  // namespace tav::platform::win32
