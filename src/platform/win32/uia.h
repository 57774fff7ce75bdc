// The part of UI Automation's client interfaces (UIAutomationClient.h of the Windows SDK) that the
// usage sampler calls; mingw-w64's headers do not declare them. The vtables follow the SDK's
// declaration order, so every method before the last one used is declared, in order, even where
// it is never called (those take no typed arguments here: they are never called).
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

namespace tav::platform::uia {

// {ff48dba4-60ef-4201-aa87-54103eef594e}
inline constexpr CLSID kClsidCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {e22ad333-b25f-460c-83d0-0581107395c9}
inline constexpr CLSID kClsidCUIAutomation8 = {
    0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
inline constexpr IID kIidIUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {a94cd8b1-0844-4cd6-9d2d-640537ab39e9}
inline constexpr IID kIidIUIAutomationValuePattern = {
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};

inline constexpr long kControlTypePropertyId = 30003;
inline constexpr long kClassNamePropertyId = 30012;
inline constexpr long kEditControlTypeId = 50004;
inline constexpr long kValuePatternId = 10002;
inline constexpr int kTreeScopeDescendants = 4;

// Placeholders for vtable slots that are never called.
#define TAV_UIA_UNUSED(n) virtual HRESULT STDMETHODCALLTYPE unused_##n() = 0

struct IUIAutomationCondition : public IUnknown {};

struct IUIAutomationElement : public IUnknown {
  TAV_UIA_UNUSED(set_focus);
  TAV_UIA_UNUSED(get_runtime_id);
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUIAutomationCondition* condition,
                                              IUIAutomationElement** found) = 0;
  TAV_UIA_UNUSED(find_all);
  TAV_UIA_UNUSED(find_first_build_cache);
  TAV_UIA_UNUSED(find_all_build_cache);
  TAV_UIA_UNUSED(build_updated_cache);
  TAV_UIA_UNUSED(get_current_property_value);
  TAV_UIA_UNUSED(get_current_property_value_ex);
  TAV_UIA_UNUSED(get_cached_property_value);
  TAV_UIA_UNUSED(get_cached_property_value_ex);
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(long pattern, REFIID riid, void** pattern_object) = 0;
  TAV_UIA_UNUSED(get_cached_pattern_as);
  TAV_UIA_UNUSED(get_current_pattern);
  TAV_UIA_UNUSED(get_cached_pattern);
  TAV_UIA_UNUSED(get_cached_parent);
  TAV_UIA_UNUSED(get_cached_children);
  TAV_UIA_UNUSED(get_current_process_id);
  TAV_UIA_UNUSED(get_current_control_type);
  TAV_UIA_UNUSED(get_current_localized_control_type);
  TAV_UIA_UNUSED(get_current_name);
  TAV_UIA_UNUSED(get_current_accelerator_key);
  TAV_UIA_UNUSED(get_current_access_key);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL* focused) = 0;
};

struct IUIAutomationValuePattern : public IUnknown {
  TAV_UIA_UNUSED(set_value);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
};

struct IUIAutomation : public IUnknown {
  TAV_UIA_UNUSED(compare_elements);
  TAV_UIA_UNUSED(compare_runtime_ids);
  TAV_UIA_UNUSED(get_root_element);
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUIAutomationElement** element) = 0;
  TAV_UIA_UNUSED(element_from_point);
  TAV_UIA_UNUSED(get_focused_element);
  TAV_UIA_UNUSED(get_root_element_build_cache);
  TAV_UIA_UNUSED(element_from_handle_build_cache);
  TAV_UIA_UNUSED(element_from_point_build_cache);
  TAV_UIA_UNUSED(get_focused_element_build_cache);
  TAV_UIA_UNUSED(create_tree_walker);
  TAV_UIA_UNUSED(get_control_view_walker);
  TAV_UIA_UNUSED(get_content_view_walker);
  TAV_UIA_UNUSED(get_raw_view_walker);
  TAV_UIA_UNUSED(get_raw_view_condition);
  TAV_UIA_UNUSED(get_control_view_condition);
  TAV_UIA_UNUSED(get_content_view_condition);
  TAV_UIA_UNUSED(create_cache_request);
  TAV_UIA_UNUSED(create_true_condition);
  TAV_UIA_UNUSED(create_false_condition);
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(long property, VARIANT value,
                                                            IUIAutomationCondition** condition) = 0;
  TAV_UIA_UNUSED(create_property_condition_ex);
  virtual HRESULT STDMETHODCALLTYPE CreateAndCondition(IUIAutomationCondition* first,
                                                       IUIAutomationCondition* second,
                                                       IUIAutomationCondition** condition) = 0;
};

#undef TAV_UIA_UNUSED

}  // namespace tav::platform::uia
