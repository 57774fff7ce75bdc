// The usage sampler's view of this Windows session: user32 and kernel32 for the last input, the
// foreground window and its process's image, and UI Automation over COM for a browser's address
// box. COM is initialised as a single-threaded apartment on the thread that opens the probe and is
// never uninitialised; every call must come from that thread.
#include <windows.h>
// The client interfaces, from mingw-w64's generated header (scripts/uia-headers.sh).
#include <uiautomationclient.h>

#include <string>

#include "platform/desktop_probe.h"
#include "platform/wide_text.h"

namespace tav::platform {
namespace {

std::string hresult_text(HRESULT code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (length > 0 && buffer != nullptr) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
    text.pop_back();
  char code_text[16];
  wsprintfA(code_text, "0x%08lX", static_cast<unsigned long>(code));
  return utf16_to_utf8(text) + " (" + code_text + ")";
}

// Releases a COM interface with its last reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* pointer) : pointer_(pointer) {}
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T** out() { return &pointer_; }

 private:
  T* pointer_ = nullptr;
};

class Element final : public AutomationElement {
 public:
  explicit Element(IUIAutomationElement* element) : element(element) {}
  ComPtr<IUIAutomationElement> element;
};

class Win32DesktopProbe final : public DesktopProbe {
 public:
  explicit Win32DesktopProbe(IUIAutomation* automation) : automation_(automation) {}

  std::optional<InputTicks> input_ticks() override {
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    if (!GetLastInputInfo(&info)) return std::nullopt;
    return InputTicks{static_cast<std::uint32_t>(info.dwTime), static_cast<std::uint32_t>(GetTickCount())};
  }

  std::optional<std::uint64_t> foreground_window() override {
    HWND window = GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    return reinterpret_cast<std::uint64_t>(window);
  }

  std::uint32_t window_process(std::uint64_t window) override {
    DWORD pid = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid);
    return pid;
  }

  std::optional<std::string> process_image(std::uint32_t pid) override {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    wchar_t buffer[1024];
    DWORD size = 1024;
    const BOOL queried = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    if (!queried) return std::nullopt;
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), size));
  }

  std::optional<std::uint32_t> first_foreign_child_process(std::uint64_t window,
                                                           std::uint32_t owner) override {
    struct Search {
      DWORD owner;
      DWORD found;
    } search{owner, 0};
    EnumChildWindows(
        reinterpret_cast<HWND>(window),
        [](HWND child, LPARAM parameter) -> BOOL {
          auto* state = reinterpret_cast<Search*>(parameter);
          DWORD pid = 0;
          GetWindowThreadProcessId(child, &pid);
          if (pid == state->owner) return TRUE;
          state->found = pid;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == 0) return std::nullopt;
    return search.found;
  }

  std::shared_ptr<AutomationElement> find_address_box(std::uint64_t window) override {
    ComPtr<IUIAutomationElement> root;
    if (FAILED(automation_->ElementFromHandle(reinterpret_cast<HWND>(window), root.out())) ||
        root.get() == nullptr) {
      return nullptr;
    }
    VARIANT control_type;
    VariantInit(&control_type);
    control_type.vt = VT_I4;
    control_type.lVal = UIA_EditControlTypeId;
    ComPtr<IUIAutomationCondition> is_edit;
    if (FAILED(
            automation_->CreatePropertyCondition(UIA_ControlTypePropertyId, control_type, is_edit.out()))) {
      return nullptr;
    }
    VARIANT class_name;
    VariantInit(&class_name);
    class_name.vt = VT_BSTR;
    class_name.bstrVal = SysAllocString(L"OmniboxViewViews");
    ComPtr<IUIAutomationCondition> is_omnibox;
    const HRESULT made =
        automation_->CreatePropertyCondition(UIA_ClassNamePropertyId, class_name, is_omnibox.out());
    VariantClear(&class_name);
    if (FAILED(made)) return nullptr;
    ComPtr<IUIAutomationCondition> both;
    if (FAILED(automation_->CreateAndCondition(is_edit.get(), is_omnibox.get(), both.out()))) return nullptr;
    IUIAutomationElement* found = nullptr;
    if (FAILED(root->FindFirst(TreeScope_Descendants, both.get(), &found)) || found == nullptr)
      return nullptr;
    return std::make_shared<Element>(found);
  }

  std::optional<bool> has_keyboard_focus(const AutomationElement& element) override {
    const auto& ours = static_cast<const Element&>(element);
    BOOL focused = FALSE;
    if (FAILED(ours.element->get_CurrentHasKeyboardFocus(&focused))) return std::nullopt;
    return focused != FALSE;
  }

  std::optional<std::string> value(const AutomationElement& element) override {
    const auto& ours = static_cast<const Element&>(element);
    ComPtr<IUIAutomationValuePattern> pattern;
    if (FAILED(ours.element->GetCurrentPatternAs(UIA_ValuePatternId, __uuidof(IUIAutomationValuePattern),
                                                 reinterpret_cast<void**>(pattern.out()))) ||
        pattern.get() == nullptr) {
      return std::nullopt;
    }
    BSTR text = nullptr;
    if (FAILED(pattern->get_CurrentValue(&text))) return std::nullopt;
    std::string value;
    if (text != nullptr) {
      value = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
      SysFreeString(text);
    }
    return value;
  }

 private:
  ComPtr<IUIAutomation> automation_;
};

}  // namespace

Result<std::unique_ptr<DesktopProbe>> open_desktop_probe() {
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(initialised)) return Error(hresult_text(initialised));
  IUIAutomation* automation = nullptr;
  HRESULT created = CoCreateInstance(__uuidof(CUIAutomation8), nullptr, CLSCTX_INPROC_SERVER,
                                     __uuidof(IUIAutomation), reinterpret_cast<void**>(&automation));
  if (FAILED(created) || automation == nullptr) {
    automation = nullptr;
    created = CoCreateInstance(__uuidof(CUIAutomation), nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(IUIAutomation), reinterpret_cast<void**>(&automation));
    if (FAILED(created)) return Error(hresult_text(created));
    if (automation == nullptr) return Error("UI Automation gave no client");
  }
  return std::unique_ptr<DesktopProbe>(std::make_unique<Win32DesktopProbe>(automation));
}

}  // namespace tav::platform
