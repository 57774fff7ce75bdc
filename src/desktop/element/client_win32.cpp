// The element layer's automation over the UI Automation COM client: IUIAutomation with the three
// cache requests the layer fetches elements with, and its elements with their cached and current
// properties, patterns, tree walks and searches. Every interface reference, VARIANT and BSTR is
// held by a guard, so each path out of a call gives back what it obtained; every failed call
// becomes a `ComError` with the system's text, never an exception.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>
// The client interfaces, from mingw-w64's generated header (scripts/uia-headers.sh).
#include <uiautomationclient.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/element/client.h"
#include "platform/wide_text.h"
#include "platform/win32/com_guards.h"
#include "platform/win32/error.h"

namespace tav::desktop::uia {

namespace {

using platform::win32::ComRef;
using platform::win32::ComThreadScope;
using platform::win32::VariantGuard;

// The connection and transaction time-outs, where the client lets them be set: a UI Automation
// call into an application that does not answer fails after them instead of waiting for ever.
constexpr DWORD kTimeoutMs = 10000;

// What the element and subtree cache requests store, in the order they are added.
constexpr PROPERTYID kCachedProperties[] = {property::kControlType,        property::kName,
                                            property::kAutomationId,       property::kClassName,
                                            property::kIsOffscreen,        property::kIsEnabled,
                                            property::kHasKeyboardFocus,   property::kBoundingRectangle,
                                            property::kIsPassword,         property::kValue,
                                            property::kToggleState,        property::kIsSelected,
                                            property::kExpandCollapseState};
constexpr PATTERNID kCachedPatterns[] = {pattern::kValue, pattern::kToggle, pattern::kSelectionItem,
                                         pattern::kExpandCollapse};

ComError com_error(HRESULT result) {
  return ComError{static_cast<std::int32_t>(result), platform::win32::windows_failure_text(result)};
}

ComError missing_pattern() { return com_error(static_cast<HRESULT>(kNoPattern)); }

// A BSTR, freed with its owner.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view text) {
    const std::u16string wide = platform::utf8_to_utf16(text);
    string_ =
        ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(string_); }
  BSTR get() const { return string_; }
  BSTR* out() {
    ::SysFreeString(string_);
    string_ = nullptr;
    return &string_;
  }

 private:
  BSTR string_ = nullptr;
};

std::string bstr_text(BSTR string) {
  if (string == nullptr) return {};
  return platform::utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(string), ::SysStringLen(string)));
}

// A BoundingRectangle: four doubles, left, top, width and height.
std::optional<Rect> rectangle_of(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_R8) || value.parray == nullptr) return std::nullopt;
  SAFEARRAY* array = value.parray;
  if (::SafeArrayGetDim(array) != 1) return std::nullopt;
  LONG low = 0;
  LONG high = -1;
  if (FAILED(::SafeArrayGetLBound(array, 1, &low)) || FAILED(::SafeArrayGetUBound(array, 1, &high)) ||
      high - low + 1 < 4) {
    return std::nullopt;
  }
  double edges[4] = {};
  for (LONG index = 0; index < 4; ++index) {
    LONG at = low + index;
    if (FAILED(::SafeArrayGetElement(array, &at, &edges[index]))) return std::nullopt;
  }
  // Through the edges, so that fractions round as the edges do.
  return Rect::from_edges(static_cast<std::int32_t>(edges[0]), static_cast<std::int32_t>(edges[1]),
                          static_cast<std::int32_t>(edges[0] + edges[2]),
                          static_cast<std::int32_t>(edges[1] + edges[3]));
}

class Win32Automation;

class Win32Element final : public UiElement {
 public:
  Win32Element(ComRef<IUIAutomationElement> element, const Win32Automation& automation)
      : element_(std::move(element)), automation_(automation) {}

  IUIAutomationElement* get() const { return element_.get(); }

  Com<PropertyValue> cached(int property) const override;
  Com<PropertyValue> current(int property) const override;
  Com<std::vector<ElementRef>> cached_children() const override;
  Com<std::vector<ElementRef>> find_all(Scope scope, const Condition& condition,
                                        std::optional<CacheKind> cache) const override;
  Com<ElementRef> build_updated_cache(CacheKind cache) const override;
  Com<ElementRef> parent(View view) const override;
  bool has_pattern(int pattern) const override;

  Com<void> invoke() override;
  Com<void> expand() override;
  Com<void> collapse() override;
  Com<void> set_value(std::string_view text) override;
  Com<void> scroll_into_view() override;
  Com<void> set_scroll_percent(double horizontal, double vertical) override;
  Com<void> realize() override;
  Com<std::vector<ElementRef>> current_selection() override;
  Com<std::vector<ElementRef>> column_headers() override;
  Com<ElementRef> grid_item(std::int32_t row, std::int32_t column) override;
  Com<ElementRef> find_item_by_name(std::string_view name) override;
  Com<void> set_focus() override;

 private:
  // The element's pattern interface, or `kNoPattern` when it has none.
  template <typename Pattern>
  Com<ComRef<Pattern>> pattern_as(int pattern) const {
    ComRef<Pattern> found;
    const HRESULT result =
        element_->GetCurrentPatternAs(pattern, __uuidof(Pattern), reinterpret_cast<void**>(found.out()));
    if (FAILED(result)) return com_error(result);
    if (!found) return missing_pattern();
    return found;
  }

  Com<PropertyValue> property_value(int property, bool from_cache) const;

  ComRef<IUIAutomationElement> element_;
  const Win32Automation& automation_;
};

class Win32Automation final : public Automation {
 public:
  Com<void> start();

  Com<ElementRef> element_from_handle(std::uint64_t window) override {
    ComRef<IUIAutomationElement> found;
    const HRESULT result = automation_->ElementFromHandle(reinterpret_cast<UIA_HWND>(window), found.out());
    return element_of(result, std::move(found));
  }

  Com<ElementRef> element_from_point(std::int32_t x, std::int32_t y) override {
    ComRef<IUIAutomationElement> found;
    const HRESULT result = automation_->ElementFromPoint(POINT{x, y}, found.out());
    return element_of(result, std::move(found));
  }

  Com<ElementRef> focused_element() override {
    ComRef<IUIAutomationElement> found;
    const HRESULT result = automation_->GetFocusedElement(found.out());
    return element_of(result, std::move(found));
  }

  Com<bool> compare(const UiElement& first, const UiElement& second) override {
    const auto* one = dynamic_cast<const Win32Element*>(&first);
    const auto* other = dynamic_cast<const Win32Element*>(&second);
    if (one == nullptr || other == nullptr) return false;
    BOOL same = FALSE;
    const HRESULT result = automation_->CompareElements(one->get(), other->get(), &same);
    if (FAILED(result)) return com_error(result);
    return same != FALSE;
  }

  Com<void> build_condition(const Condition& condition) override {
    auto made = condition_of(condition);
    if (!made) return made.error();
    return tav::ok();
  }

  // An element reference for a call's answer: a failure's error, a null reference for nothing.
  Com<ElementRef> element_of(HRESULT result, ComRef<IUIAutomationElement> found) const {
    if (FAILED(result)) return com_error(result);
    if (!found) return ElementRef();
    return ElementRef(std::make_shared<Win32Element>(std::move(found), *this));
  }

  Com<std::vector<ElementRef>> elements_of(HRESULT result, ComRef<IUIAutomationElementArray> array) const {
    if (FAILED(result)) return com_error(result);
    std::vector<ElementRef> elements;
    if (!array) return elements;
    int length = 0;
    if (const HRESULT counted = array->get_Length(&length); FAILED(counted)) return com_error(counted);
    elements.reserve(static_cast<std::size_t>(length > 0 ? length : 0));
    for (int index = 0; index < length; ++index) {
      ComRef<IUIAutomationElement> element;
      // An element that cannot be had from the array is passed over, as a search skips it.
      if (FAILED(array->GetElement(index, element.out())) || !element) continue;
      elements.push_back(std::make_shared<Win32Element>(std::move(element), *this));
    }
    return elements;
  }

  // A COM condition for the layer's condition.
  Com<ComRef<IUIAutomationCondition>> condition_of(const Condition& condition) const;

  // The cache request of a kind, or why the client could not build it.
  Com<IUIAutomationCacheRequest*> cache_request(CacheKind kind) const {
    const Com<ComRef<IUIAutomationCacheRequest>>& request = kind == CacheKind::Subtree ? subtree_cache_
                                                            : kind == CacheKind::Name  ? name_cache_
                                                                                       : element_cache_;
    if (!request) return request.error();
    return request.value().get();
  }

  // The tree walker of a view, asked for at each use: wine's client has none, and lacking one
  // fails only the walks.
  Com<ComRef<IUIAutomationTreeWalker>> walker(View view) const {
    ComRef<IUIAutomationTreeWalker> walker;
    const HRESULT result = view == View::Control ? automation_->get_ControlViewWalker(walker.out())
                                                 : automation_->get_RawViewWalker(walker.out());
    if (FAILED(result)) return com_error(result);
    if (!walker) return ComError{kFailed, "UI Automation gave no tree walker"};
    return walker;
  }

  // Whether a property value is the client's "not supported" marker.
  bool is_not_supported(const VARIANT& value) const {
    return value.vt == VT_UNKNOWN && value.punkVal != nullptr && value.punkVal == not_supported_.get();
  }

 private:
  Com<ComRef<IUIAutomationCacheRequest>> new_cache_request(TreeScope scope) const;
  Com<ComRef<IUIAutomationCacheRequest>> new_name_cache_request() const;

  // COM for the thread that made the client, for as long as the client lives: members go in
  // reverse order, so this one last.
  ComThreadScope com_;
  ComRef<IUIAutomation> automation_;
  ComRef<IUnknown> not_supported_;
  Com<ComRef<IUIAutomationCacheRequest>> element_cache_{ComError{}};
  Com<ComRef<IUIAutomationCacheRequest>> subtree_cache_{ComError{}};
  Com<ComRef<IUIAutomationCacheRequest>> name_cache_{ComError{}};
};

Com<void> Win32Automation::start() {
  HRESULT result = ::CoCreateInstance(__uuidof(CUIAutomation8), nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IUIAutomation), reinterpret_cast<void**>(automation_.out()));
  if (FAILED(result) || !automation_) {
    result = ::CoCreateInstance(__uuidof(CUIAutomation), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IUIAutomation), reinterpret_cast<void**>(automation_.out()));
    if (FAILED(result)) return com_error(result);
    if (!automation_) return ComError{kFailed, "UI Automation gave no client"};
  }
  ComRef<IUIAutomation2> timed;
  if (SUCCEEDED(
          automation_->QueryInterface(__uuidof(IUIAutomation2), reinterpret_cast<void**>(timed.out()))) &&
      timed) {
    (void)timed->put_ConnectionTimeout(kTimeoutMs);
    (void)timed->put_TransactionTimeout(kTimeoutMs);
  }
  element_cache_ = new_cache_request(TreeScope_Element);
  if (!element_cache_) return element_cache_.error();
  // A client that cannot cache a subtree (wine's answers E_NOTIMPL for any scope but the element's)
  // still starts: the snapshot and the descendant names that need those requests fail with that
  // error when they are asked for.
  subtree_cache_ = new_cache_request(TreeScope_Subtree);
  if (!subtree_cache_ && subtree_cache_.error().code != E_NOTIMPL) return subtree_cache_.error();
  name_cache_ = new_name_cache_request();
  if (!name_cache_ && name_cache_.error().code != E_NOTIMPL) return name_cache_.error();

  // Without the marker a pattern's property reads as its default value instead of failing.
  (void)automation_->get_ReservedNotSupportedValue(not_supported_.out());
  return tav::ok();
}

Com<ComRef<IUIAutomationCacheRequest>> Win32Automation::new_name_cache_request() const {
  ComRef<IUIAutomationCacheRequest> request;
  ComRef<IUIAutomationCondition> raw_view;
  HRESULT result = automation_->CreateCacheRequest(request.out());
  if (FAILED(result)) return com_error(result);
  if (result = request->AddProperty(property::kName); FAILED(result)) return com_error(result);
  if (result = request->put_TreeScope(TreeScope_Descendants); FAILED(result)) return com_error(result);
  if (result = automation_->get_RawViewCondition(raw_view.out()); FAILED(result)) return com_error(result);
  if (result = request->put_TreeFilter(raw_view.get()); FAILED(result)) return com_error(result);
  return request;
}

Com<ComRef<IUIAutomationCacheRequest>> Win32Automation::new_cache_request(TreeScope scope) const {
  ComRef<IUIAutomationCacheRequest> request;
  HRESULT result = automation_->CreateCacheRequest(request.out());
  if (FAILED(result)) return com_error(result);
  for (PROPERTYID property : kCachedProperties) {
    if (result = request->AddProperty(property); FAILED(result)) return com_error(result);
  }
  // The layer reads pattern properties from the cache, never cached pattern objects: a client that
  // cannot cache patterns (wine's answers E_NOTIMPL) serves it as well.
  for (PATTERNID pattern : kCachedPatterns) {
    if (result = request->AddPattern(pattern); FAILED(result) && result != E_NOTIMPL)
      return com_error(result);
  }
  if (result = request->put_TreeScope(scope); FAILED(result)) return com_error(result);
  ComRef<IUIAutomationCondition> control_view;
  if (result = automation_->get_ControlViewCondition(control_view.out()); FAILED(result))
    return com_error(result);
  if (result = request->put_TreeFilter(control_view.get()); FAILED(result)) return com_error(result);
  return request;
}

VariantGuard variant_of(const PropertyValue& value) {
  VariantGuard variant;
  if (const bool* flag = std::get_if<bool>(&value)) return VariantGuard::of_bool(*flag);
  if (const std::int32_t* number = std::get_if<std::int32_t>(&value)) return VariantGuard::of_i32(*number);
  if (const std::string* text = std::get_if<std::string>(&value)) {
    const std::u16string wide = platform::utf8_to_utf16(*text);
    return VariantGuard::of_text(
        std::wstring_view(reinterpret_cast<const wchar_t*>(wide.data()), wide.size()));
  }
  if (const double* real = std::get_if<double>(&value)) {
    variant.get()->vt = VT_R8;
    variant.get()->dblVal = *real;
    return variant;
  }
  // A window handle is compared as the 32-bit number UI Automation reports it as.
  if (const std::uint64_t* handle = std::get_if<std::uint64_t>(&value)) {
    return VariantGuard::of_i32(static_cast<LONG>(static_cast<std::uint32_t>(*handle)));
  }
  return variant;
}

Com<ComRef<IUIAutomationCondition>> Win32Automation::condition_of(const Condition& condition) const {
  ComRef<IUIAutomationCondition> made;
  HRESULT result = S_OK;
  switch (condition.kind) {
    case Condition::Kind::True:
      result = automation_->CreateTrueCondition(made.out());
      break;
    case Condition::Kind::ControlView:
      result = automation_->get_ControlViewCondition(made.out());
      break;
    case Condition::Kind::RawView:
      result = automation_->get_RawViewCondition(made.out());
      break;
    case Condition::Kind::Property: {
      VariantGuard value = variant_of(condition.value);
      result = automation_->CreatePropertyCondition(condition.property, value.value(), made.out());
      break;
    }
    case Condition::Kind::And:
    case Condition::Kind::Or: {
      // Folded pairwise, in order: ((a ∧ b) ∧ c) …; no part at all is the condition that holds.
      if (condition.parts.empty()) {
        result = automation_->CreateTrueCondition(made.out());
        break;
      }
      auto first = condition_of(condition.parts.front());
      if (!first) return first.error();
      made = std::move(first).value();
      for (std::size_t index = 1; index < condition.parts.size(); ++index) {
        auto next = condition_of(condition.parts[index]);
        if (!next) return next.error();
        ComRef<IUIAutomationCondition> joined;
        result = condition.kind == Condition::Kind::And
                     ? automation_->CreateAndCondition(made.get(), next.value().get(), joined.out())
                     : automation_->CreateOrCondition(made.get(), next.value().get(), joined.out());
        if (FAILED(result)) return com_error(result);
        made = std::move(joined);
      }
      break;
    }
  }
  if (FAILED(result)) return com_error(result);
  if (!made) return ComError{kFailed, "UI Automation gave no condition"};
  return made;
}

Com<PropertyValue> Win32Element::property_value(int property, bool from_cache) const {
  VariantGuard value;
  // The default is not wanted: a pattern's property of an element without the pattern reads as
  // the "not supported" marker rather than as, say, an unchecked toggle.
  const HRESULT result = from_cache ? element_->GetCachedPropertyValueEx(property, TRUE, value.get())
                                    : element_->GetCurrentPropertyValueEx(property, TRUE, value.get());
  if (FAILED(result)) return com_error(result);
  const VARIANT& held = value.value();
  if (automation_.is_not_supported(held)) return missing_pattern();
  switch (held.vt) {
    case VT_BOOL:
      return PropertyValue{held.boolVal != VARIANT_FALSE};
    case VT_I4:
      if (property == property::kNativeWindowHandle) {
        return PropertyValue{static_cast<std::uint64_t>(static_cast<std::uint32_t>(held.lVal))};
      }
      return PropertyValue{static_cast<std::int32_t>(held.lVal)};
    case VT_INT:
      return PropertyValue{static_cast<std::int32_t>(held.intVal)};
    case VT_R8:
      return PropertyValue{held.dblVal};
    case VT_BSTR:
      return PropertyValue{bstr_text(held.bstrVal)};
    default:
      if (auto box = rectangle_of(held)) return PropertyValue{*box};
      return PropertyValue{};
  }
}

Com<PropertyValue> Win32Element::cached(int property) const { return property_value(property, true); }

Com<PropertyValue> Win32Element::current(int property) const { return property_value(property, false); }

Com<std::vector<ElementRef>> Win32Element::cached_children() const {
  ComRef<IUIAutomationElementArray> children;
  const HRESULT result = element_->GetCachedChildren(children.out());
  return automation_.elements_of(result, std::move(children));
}

Com<std::vector<ElementRef>> Win32Element::find_all(Scope scope, const Condition& condition,
                                                    std::optional<CacheKind> cache) const {
  auto made = automation_.condition_of(condition);
  if (!made) return made.error();
  ComRef<IUIAutomationElementArray> found;
  const auto tree_scope = static_cast<TreeScope>(scope);
  HRESULT result = S_OK;
  if (cache) {
    auto request = automation_.cache_request(*cache);
    if (!request) return request.error();
    result = element_->FindAllBuildCache(tree_scope, made.value().get(), request.value(), found.out());
  } else {
    result = element_->FindAll(tree_scope, made.value().get(), found.out());
  }
  return automation_.elements_of(result, std::move(found));
}

Com<ElementRef> Win32Element::build_updated_cache(CacheKind cache) const {
  auto request = automation_.cache_request(cache);
  if (!request) return request.error();
  ComRef<IUIAutomationElement> updated;
  const HRESULT result = element_->BuildUpdatedCache(request.value(), updated.out());
  if (SUCCEEDED(result) && !updated) return ComError{kFailed, "UI Automation gave no element"};
  return automation_.element_of(result, std::move(updated));
}

Com<ElementRef> Win32Element::parent(View view) const {
  auto walker = automation_.walker(view);
  if (!walker) return walker.error();
  ComRef<IUIAutomationElement> up;
  const HRESULT result = walker.value()->GetParentElement(element_.get(), up.out());
  return automation_.element_of(result, std::move(up));
}

bool Win32Element::has_pattern(int pattern) const {
  ComRef<IUnknown> found;
  return SUCCEEDED(element_->GetCurrentPattern(pattern, found.out())) && found;
}

Com<void> Win32Element::invoke() {
  auto found = pattern_as<IUIAutomationInvokePattern>(pattern::kInvoke);
  if (!found) return found.error();
  if (const HRESULT result = found.value()->Invoke(); FAILED(result)) return com_error(result);
  return tav::ok();
}

Com<void> Win32Element::expand() {
  auto found = pattern_as<IUIAutomationExpandCollapsePattern>(pattern::kExpandCollapse);
  if (!found) return found.error();
  if (const HRESULT result = found.value()->Expand(); FAILED(result)) return com_error(result);
  return tav::ok();
}

Com<void> Win32Element::collapse() {
  auto found = pattern_as<IUIAutomationExpandCollapsePattern>(pattern::kExpandCollapse);
  if (!found) return found.error();
  if (const HRESULT result = found.value()->Collapse(); FAILED(result)) return com_error(result);
  return tav::ok();
}

Com<void> Win32Element::set_value(std::string_view text) {
  auto found = pattern_as<IUIAutomationValuePattern>(pattern::kValue);
  if (!found) return found.error();
  Bstr value(text);
  if (value.get() == nullptr && !text.empty()) return com_error(E_OUTOFMEMORY);
  if (const HRESULT result = found.value()->SetValue(value.get()); FAILED(result)) return com_error(result);
  return tav::ok();
}

Com<void> Win32Element::scroll_into_view() {
  auto found = pattern_as<IUIAutomationScrollItemPattern>(pattern::kScrollItem);
  if (!found) return found.error();
  if (const HRESULT result = found.value()->ScrollIntoView(); FAILED(result)) return com_error(result);
  return tav::ok();
}

Com<void> Win32Element::set_scroll_percent(double horizontal, double vertical) {
  auto found = pattern_as<IUIAutomationScrollPattern>(pattern::kScroll);
  if (!found) return found.error();
  // -1 is the pattern's own "no scroll" for a direction.
  if (const HRESULT result = found.value()->SetScrollPercent(horizontal, vertical); FAILED(result)) {
    return com_error(result);
  }
  return tav::ok();
}

Com<void> Win32Element::realize() {
  auto found = pattern_as<IUIAutomationVirtualizedItemPattern>(pattern::kVirtualizedItem);
  if (!found) return found.error();
  if (const HRESULT result = found.value()->Realize(); FAILED(result)) return com_error(result);
  return tav::ok();
}

Com<std::vector<ElementRef>> Win32Element::current_selection() {
  auto found = pattern_as<IUIAutomationSelectionPattern>(pattern::kSelection);
  if (!found) return found.error();
  ComRef<IUIAutomationElementArray> selected;
  const HRESULT result = found.value()->GetCurrentSelection(selected.out());
  return automation_.elements_of(result, std::move(selected));
}

Com<std::vector<ElementRef>> Win32Element::column_headers() {
  auto found = pattern_as<IUIAutomationTablePattern>(pattern::kTable);
  if (!found) return found.error();
  ComRef<IUIAutomationElementArray> headers;
  const HRESULT result = found.value()->GetCurrentColumnHeaders(headers.out());
  return automation_.elements_of(result, std::move(headers));
}

Com<ElementRef> Win32Element::grid_item(std::int32_t row, std::int32_t column) {
  auto found = pattern_as<IUIAutomationGridPattern>(pattern::kGrid);
  if (!found) return found.error();
  ComRef<IUIAutomationElement> item;
  const HRESULT result = found.value()->GetItem(row, column, item.out());
  return automation_.element_of(result, std::move(item));
}

Com<ElementRef> Win32Element::find_item_by_name(std::string_view name) {
  auto found = pattern_as<IUIAutomationItemContainerPattern>(pattern::kItemContainer);
  if (!found) return found.error();
  VariantGuard wanted = variant_of(PropertyValue{std::string(name)});
  ComRef<IUIAutomationElement> item;
  const HRESULT result =
      found.value()->FindItemByProperty(nullptr, property::kName, wanted.value(), item.out());
  return automation_.element_of(result, std::move(item));
}

Com<void> Win32Element::set_focus() {
  if (const HRESULT result = element_->SetFocus(); FAILED(result)) return com_error(result);
  return tav::ok();
}

}  // namespace

Com<std::unique_ptr<Automation>> uia_new() {
  auto automation = std::make_unique<Win32Automation>();
  if (auto started = automation->start(); !started) return started.error();
  return std::unique_ptr<Automation>(std::move(automation));
}

}  // namespace tav::desktop::uia
