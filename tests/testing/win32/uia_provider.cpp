#include "testing/win32/uia_provider.h"

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <uiautomationclient.h>
#include <uiautomationcore.h>
#include <uiautomationcoreapi.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace tav::testing::win32 {
namespace {

// The two calls of the automation core that a provider makes, from the system's DLL (the cross
// build has no import library for it).
struct CoreCalls {
  using ReturnProvider = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
  using HostProvider = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
  ReturnProvider return_provider = nullptr;
  HostProvider host_provider = nullptr;
};

const CoreCalls& core_calls() {
  static const CoreCalls calls = [] {
    CoreCalls found;
    if (HMODULE core = ::LoadLibraryW(L"uiautomationcore.dll"); core != nullptr) {
      found.return_provider = reinterpret_cast<CoreCalls::ReturnProvider>(
          reinterpret_cast<void (*)()>(::GetProcAddress(core, "UiaReturnRawElementProvider")));
      found.host_provider = reinterpret_cast<CoreCalls::HostProvider>(
          reinterpret_cast<void (*)()>(::GetProcAddress(core, "UiaHostProviderFromHwnd")));
    }
    return found;
  }();
  return calls;
}

// Holds the process's multithreaded apartment for the rest of its life. Wine's automation core
// serves the providers from a thread of its own in that apartment and leaves the apartment when the
// client has released the last element; an apartment that ends while the client's release call is
// still being answered made wine's RPC wait for that same call to end, a deadlock of this program
// and of the client's release (seen under load with wine 10). With this program's own hold on it,
// the apartment outlives every call.
void keep_multithreaded_apartment() {
  static const bool held = [] {
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    return SUCCEEDED(::CoIncrementMTAUsage(&cookie));
  }();
  (void)held;
}

// Acts on a control on the window's own thread: posted by the providers, whose calls may come on
// any thread and must not wait for the app.
const UINT kActMessage = ::RegisterWindowMessageW(L"TavolinUiaProviderAct");
constexpr WPARAM kClick = 1;
constexpr WPARAM kFocus = 2;

constexpr wchar_t kTreeProperty[] = L"TavolinUiaProviderTree";

struct Tree {
  HWND window = nullptr;
  std::vector<UiaControl> controls;
  WNDPROC previous = nullptr;
};

// A message to a control from a provider's thread, answered by the window's thread: bounded, so
// that a call that comes while that thread waits for the client (or has ended) cannot hang. LB_ERR
// when it gets no answer.
LRESULT ask(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(window, message, w_param, l_param, SMTO_ABORTIFHUNG, 2000, &answer) == 0)
    return LB_ERR;
  return static_cast<LRESULT>(answer);
}

std::wstring window_text(HWND window) {
  const LRESULT length = ask(window, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = ask(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got <= 0 ? 0 : static_cast<std::size_t>(got));
  return text;
}

HWND focused_window(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

long list_count(HWND list) { return static_cast<long>(ask(list, LB_GETCOUNT, 0, 0)); }

CONTROLTYPEID control_type(UiaControlKind kind) {
  switch (kind) {
    case UiaControlKind::Edit:
      return UIA_EditControlTypeId;
    case UiaControlKind::Button:
      return UIA_ButtonControlTypeId;
    case UiaControlKind::CheckBox:
      return UIA_CheckBoxControlTypeId;
    case UiaControlKind::List:
      return UIA_ListControlTypeId;
    case UiaControlKind::Text:
      break;
  }
  return UIA_TextControlTypeId;
}

void set_bool(VARIANT* value, bool on) {
  value->vt = VT_BOOL;
  value->boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
}

HRESULT set_text(VARIANT* value, const std::wstring& text) {
  value->bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (value->bstrVal == nullptr) return E_OUTOFMEMORY;
  value->vt = VT_BSTR;
  return S_OK;
}

// One element of the tree: the window itself (the root), one of its controls, or one item of a
// list control. Elements are made when asked for and compared by their runtime ids, as the client
// does; each holds the tree, so that a call after the window is gone finds no window rather than
// freed memory.
class Element final : public IRawElementProviderSimple,
                      public IRawElementProviderFragment,
                      public IRawElementProviderFragmentRoot,
                      public IValueProvider,
                      public IInvokeProvider,
                      public IToggleProvider {
 public:
  static constexpr long kRoot = -1;
  static constexpr long kNoItem = -1;

  Element(std::shared_ptr<Tree> tree, long control, long item)
      : tree_(std::move(tree)), control_(control), item_(item) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (id == __uuidof(IUnknown) || id == __uuidof(IRawElementProviderSimple)) {
      *out = static_cast<IRawElementProviderSimple*>(this);
    } else if (id == __uuidof(IRawElementProviderFragment)) {
      *out = static_cast<IRawElementProviderFragment*>(this);
    } else if (id == __uuidof(IRawElementProviderFragmentRoot) && is_root()) {
      *out = static_cast<IRawElementProviderFragmentRoot*>(this);
    } else if (id == __uuidof(IValueProvider) && has_kind(UiaControlKind::Edit)) {
      *out = static_cast<IValueProvider*>(this);
    } else if (id == __uuidof(IInvokeProvider) && has_kind(UiaControlKind::Button)) {
      *out = static_cast<IInvokeProvider*>(this);
    } else if (id == __uuidof(IToggleProvider) && has_kind(UiaControlKind::CheckBox)) {
      *out = static_cast<IToggleProvider*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
    if (options == nullptr) return E_POINTER;
    *options = ProviderOptions_ServerSideProvider;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if ((pattern == UIA_ValuePatternId && has_kind(UiaControlKind::Edit)) ||
        (pattern == UIA_InvokePatternId && has_kind(UiaControlKind::Button)) ||
        (pattern == UIA_TogglePatternId && has_kind(UiaControlKind::CheckBox))) {
      *out = static_cast<IRawElementProviderSimple*>(this);
      AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    ::VariantInit(value);
    // The root's own properties (name, control type, rectangle, process) come from its window's
    // host provider.
    if (is_root()) return S_OK;
    HWND control = control_window();
    if (control == nullptr) return static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE);
    const UiaControl& facts = tree_->controls[static_cast<std::size_t>(control_)];
    const bool item = item_ != kNoItem;
    switch (property) {
      case UIA_NamePropertyId:
        if (item) return set_text(value, item_text());
        return set_text(value, facts.name.empty() ? window_text(control) : facts.name);
      case UIA_ControlTypePropertyId:
        value->vt = VT_I4;
        value->lVal = item ? UIA_ListItemControlTypeId : control_type(facts.kind);
        return S_OK;
      case UIA_AutomationIdPropertyId:
        if (item) return S_OK;
        return set_text(value, std::to_wstring(::GetDlgCtrlID(control)));
      case UIA_ClassNamePropertyId: {
        if (item) return S_OK;
        wchar_t name[256] = {};
        return set_text(value,
                        std::wstring(name, static_cast<std::size_t>(::GetClassNameW(control, name, 256))));
      }
      case UIA_IsEnabledPropertyId:
        set_bool(value, ::IsWindowEnabled(control) != FALSE);
        return S_OK;
      case UIA_IsOffscreenPropertyId:
        set_bool(value, ::IsWindowVisible(control) == FALSE);
        return S_OK;
      case UIA_HasKeyboardFocusPropertyId:
        set_bool(value, !item && focused_window(control) == control);
        return S_OK;
      case UIA_IsKeyboardFocusablePropertyId:
        set_bool(value, !item && facts.kind != UiaControlKind::Text);
        return S_OK;
      case UIA_IsControlElementPropertyId:
      case UIA_IsContentElementPropertyId:
        set_bool(value, true);
        return S_OK;
      case UIA_ProcessIdPropertyId:
        value->vt = VT_I4;
        value->lVal = static_cast<LONG>(::GetCurrentProcessId());
        return S_OK;
      case UIA_NativeWindowHandlePropertyId:
        if (item) return S_OK;
        value->vt = VT_I4;
        value->lVal = static_cast<LONG>(reinterpret_cast<LONG_PTR>(control));
        return S_OK;
      default:
        return S_OK;
    }
  }
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** host) override {
    if (host == nullptr) return E_POINTER;
    *host = nullptr;
    if (!is_root()) return S_OK;
    if (core_calls().host_provider == nullptr) return E_NOTIMPL;
    return core_calls().host_provider(tree_->window, host);
  }

  // IRawElementProviderFragment
  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction,
                                     IRawElementProviderFragment** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::optional<std::pair<long, long>> to;
    const long controls = static_cast<long>(tree_->controls.size());
    const bool list = !is_root() && item_ == kNoItem && has_kind(UiaControlKind::List);
    switch (direction) {
      case NavigateDirection_Parent:
        if (item_ != kNoItem) {
          to = std::pair{control_, kNoItem};
        } else if (!is_root()) {
          to = std::pair{kRoot, kNoItem};
        }
        break;
      case NavigateDirection_FirstChild:
      case NavigateDirection_LastChild: {
        const bool first = direction == NavigateDirection_FirstChild;
        if (is_root() && controls > 0) to = std::pair{first ? 0L : controls - 1, kNoItem};
        if (list) {
          if (const long count = list_count(control_window()); count > 0)
            to = std::pair{control_, first ? 0L : count - 1};
        }
        break;
      }
      case NavigateDirection_NextSibling:
      case NavigateDirection_PreviousSibling: {
        const long step = direction == NavigateDirection_NextSibling ? 1 : -1;
        if (item_ != kNoItem) {
          const long next = item_ + step;
          if (next >= 0 && next < list_count(control_window())) to = std::pair{control_, next};
        } else if (!is_root()) {
          const long next = control_ + step;
          if (next >= 0 && next < controls) to = std::pair{next, kNoItem};
        }
        break;
      }
      default:
        return E_INVALIDARG;
    }
    if (to) *out = new Element(tree_, to->first, to->second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The root's id is its window's, from the host provider.
    if (is_root()) return S_OK;
    const LONG parts[] = {UiaAppendRuntimeId, (control_ + 1) * 100000 + (item_ + 1)};
    SAFEARRAY* ids = ::SafeArrayCreateVector(VT_I4, 0, 2);
    if (ids == nullptr) return E_OUTOFMEMORY;
    for (LONG index = 0; index < 2; ++index)
      ::SafeArrayPutElement(ids, &index, const_cast<LONG*>(&parts[index]));
    *out = ids;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
    if (out == nullptr) return E_POINTER;
    *out = UiaRect{};
    if (is_root()) return S_OK;
    HWND control = control_window();
    if (control == nullptr) return static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE);
    RECT box{};
    if (item_ == kNoItem) {
      if (!::GetWindowRect(control, &box)) return S_OK;
    } else {
      if (ask(control, LB_GETITEMRECT, static_cast<WPARAM>(item_), reinterpret_cast<LPARAM>(&box)) == LB_ERR)
        return S_OK;
      ::MapWindowPoints(control, nullptr, reinterpret_cast<POINT*>(&box), 2);
    }
    *out = UiaRect{static_cast<double>(box.left), static_cast<double>(box.top),
                   static_cast<double>(box.right - box.left), static_cast<double>(box.bottom - box.top)};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFocus() override {
    HWND control = control_window();
    if (control == nullptr || item_ != kNoItem) return S_OK;
    ::PostMessageW(tree_->window, kActMessage, kFocus, reinterpret_cast<LPARAM>(control));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new Element(tree_, kRoot, kNoItem);
    return S_OK;
  }

  // IRawElementProviderFragmentRoot (the root only)
  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y,
                                                     IRawElementProviderFragment** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const POINT point{static_cast<LONG>(x), static_cast<LONG>(y)};
    for (std::size_t index = 0; index < tree_->controls.size(); ++index) {
      RECT box{};
      if (::GetWindowRect(tree_->controls[index].window, &box) && ::PtInRect(&box, point)) {
        *out = new Element(tree_, static_cast<long>(index), kNoItem);
        break;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    HWND focus = focused_window(tree_->window);
    for (std::size_t index = 0; index < tree_->controls.size(); ++index) {
      if (tree_->controls[index].window == focus) {
        *out = new Element(tree_, static_cast<long>(index), kNoItem);
        break;
      }
    }
    return S_OK;
  }

  // IValueProvider (edit boxes)
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR text) override {
    HWND control = control_window();
    if (control == nullptr) return static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE);
    ask(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : L""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
    if (out == nullptr) return E_POINTER;
    HWND control = control_window();
    if (control == nullptr) return static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE);
    const std::wstring text = window_text(control);
    *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    HWND control = control_window();
    *out = control != nullptr && (::GetWindowLongW(control, GWL_STYLE) & ES_READONLY) != 0;
    return S_OK;
  }

  // IInvokeProvider (buttons)
  HRESULT STDMETHODCALLTYPE Invoke() override { return click(); }

  // IToggleProvider (check boxes)
  HRESULT STDMETHODCALLTYPE Toggle() override { return click(); }
  HRESULT STDMETHODCALLTYPE get_ToggleState(ToggleState* out) override {
    if (out == nullptr) return E_POINTER;
    HWND control = control_window();
    if (control == nullptr) return static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE);
    const LRESULT state = ask(control, BM_GETCHECK, 0, 0);
    *out = state == BST_CHECKED         ? ToggleState_On
           : state == BST_INDETERMINATE ? ToggleState_Indeterminate
                                        : ToggleState_Off;
    return S_OK;
  }

 private:
  ~Element() = default;

  bool is_root() const { return control_ == kRoot; }
  bool has_kind(UiaControlKind kind) const {
    return !is_root() && item_ == kNoItem && tree_->controls[static_cast<std::size_t>(control_)].kind == kind;
  }
  // The control's window while it exists.
  HWND control_window() const {
    if (is_root()) return nullptr;
    HWND window = tree_->controls[static_cast<std::size_t>(control_)].window;
    return ::IsWindow(window) ? window : nullptr;
  }
  std::wstring item_text() const {
    HWND list = control_window();
    const LRESULT length = ask(list, LB_GETTEXTLEN, static_cast<WPARAM>(item_), 0);
    if (length == LB_ERR) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got =
        ask(list, LB_GETTEXT, static_cast<WPARAM>(item_), reinterpret_cast<LPARAM>(text.data()));
    text.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
    return text;
  }
  HRESULT click() {
    HWND control = control_window();
    if (control == nullptr) return static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE);
    if (!::IsWindowEnabled(control)) return static_cast<HRESULT>(UIA_E_ELEMENTNOTENABLED);
    ::PostMessageW(tree_->window, kActMessage, kClick, reinterpret_cast<LPARAM>(control));
    return S_OK;
  }

  std::atomic<ULONG> references_{1};
  std::shared_ptr<Tree> tree_;
  long control_;
  long item_;
};

// What the window's property holds: the tree, and the root handed to the client on each request.
struct Exposed {
  std::shared_ptr<Tree> tree;
  Element* root = nullptr;
};

LRESULT CALLBACK exposed_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  auto* exposed = static_cast<Exposed*>(::GetPropW(window, kTreeProperty));
  if (exposed == nullptr) return ::DefWindowProcW(window, message, w_param, l_param);
  const WNDPROC previous = exposed->tree->previous;
  if (message == WM_GETOBJECT && static_cast<long>(l_param) == UiaRootObjectId &&
      core_calls().return_provider != nullptr) {
    return core_calls().return_provider(window, w_param, l_param, exposed->root);
  }
  if (message == kActMessage && kActMessage != 0) {
    HWND control = reinterpret_cast<HWND>(l_param);
    if (::IsWindow(control) && ::GetParent(control) == window) {
      if (w_param == kClick) ::SendMessageW(control, BM_CLICK, 0, 0);
      if (w_param == kFocus) ::SetFocus(control);
    }
    return 0;
  }
  if (message == WM_NCDESTROY) {
    // The client may still hold elements: they keep the tree, whose windows are then gone.
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    ::RemovePropW(window, kTreeProperty);
    exposed->root->Release();
    delete exposed;
  }
  return ::CallWindowProcW(previous, window, message, w_param, l_param);
}

}  // namespace

bool expose_uia_tree(HWND window, std::vector<UiaControl> controls) {
  if (::GetPropW(window, kTreeProperty) != nullptr) return false;
  keep_multithreaded_apartment();
  auto tree = std::make_shared<Tree>();
  tree->window = window;
  tree->controls = std::move(controls);
  auto* exposed = new Exposed{tree, new Element(tree, Element::kRoot, Element::kNoItem)};
  if (!::SetPropW(window, kTreeProperty, exposed)) {
    exposed->root->Release();
    delete exposed;
    return false;
  }
  tree->previous = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&exposed_procedure)));
  if (tree->previous == nullptr) {
    ::RemovePropW(window, kTreeProperty);
    exposed->root->Release();
    delete exposed;
    return false;
  }
  return true;
}

}  // namespace tav::testing::win32
