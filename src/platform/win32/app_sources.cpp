// Where apps are found on Windows: the Start Menu program folders and their shortcuts (shell links),
// the App Paths keys of the current user and of both registry views of the machine, the packaged
// apps of the shell's Apps folder, version resources, environment expansion and the system's
// command-line splitting. COM must be initialised on the calling thread (the worker's request
// thread is in the multithreaded apartment).
#include "platform/app_sources.h"

#include <windows.h>
// These need the types of windows.h first.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winver.h>

#include <cwchar>
#include <string_view>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "base/text/utf16_win32.h"

namespace tav::platform {
namespace {

constexpr wchar_t kAppPathsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr DWORD kSubkeyUnits = 260;
constexpr DWORD kValueBytes = 4096;
constexpr int kLinkPathUnits = 1024;
constexpr int kLinkArgumentUnits = 4096;
constexpr DWORD kExpandUnits = 32768;

// The text up to its first NUL.
std::string narrow_until_nul(const wchar_t* text, std::size_t units) {
  return text::narrow(std::wstring_view(text, ::wcsnlen(text, units)));
}

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) {
    ::CoTaskMemFree(path);
    return std::nullopt;
  }
  std::string text = text::narrow(path);
  ::CoTaskMemFree(path);
  return text;
}

std::optional<std::string> display_name(IShellItem* item, SIGDN form) {
  PWSTR name = nullptr;
  if (FAILED(item->GetDisplayName(form, &name)) || name == nullptr) return std::nullopt;
  std::string text = text::narrow(name);
  ::CoTaskMemFree(name);
  return text;
}

class Win32AppSources final : public AppSources {
 public:
  std::vector<std::string> start_menu_folders() override {
    std::vector<std::string> folders;
    for (const KNOWNFOLDERID* id : {&FOLDERID_Programs, &FOLDERID_CommonPrograms}) {
      if (auto folder = known_folder(*id)) folders.push_back(std::move(*folder));
    }
    return folders;
  }

  std::optional<std::vector<FolderEntry>> read_folder(const std::string& path) override {
    const auto pattern = text::widen(path + "\\*");
    if (!pattern) return std::nullopt;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<FolderEntry> entries;
    do {
      const std::wstring_view name(found.cFileName);
      if (name == L"." || name == L"..") continue;
      const std::string narrow = text::narrow(name);
      entries.push_back(FolderEntry{path + "\\" + narrow, narrow,
                                    (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
  }

  std::optional<ShortcutTarget> read_shortcut(const std::string& path) override {
    const auto wide = text::widen(path);
    if (!wide) return std::nullopt;
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link)))) {
      return std::nullopt;
    }
    std::optional<ShortcutTarget> target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      if (SUCCEEDED(file->Load(wide->c_str(), STGM_READ))) target = read_link(link);
      file->Release();
    }
    link->Release();
    return target;
  }

  std::vector<AppPathsEntry> app_paths() override {
    std::vector<AppPathsEntry> entries;
    const std::pair<HKEY, REGSAM> roots[] = {
        {HKEY_CURRENT_USER, 0}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
    for (const auto& [root, view] : roots) {
      HKEY key = nullptr;
      if (::RegOpenKeyExW(root, kAppPathsKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) continue;
      for (DWORD index = 0;; ++index) {
        wchar_t name[kSubkeyUnits] = {};
        DWORD name_units = kSubkeyUnits;
        if (::RegEnumKeyExW(key, index, name, &name_units, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
          break;
        }
        wchar_t value[kValueBytes / sizeof(wchar_t)] = {};
        DWORD bytes = kValueBytes;
        if (::RegGetValueW(key, name, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                           value, &bytes) != ERROR_SUCCESS) {
          continue;
        }
        entries.push_back(AppPathsEntry{text::narrow(std::wstring_view(name, name_units)),
                                        narrow_until_nul(value, bytes / sizeof(wchar_t))});
      }
      ::RegCloseKey(key);
    }
    return entries;
  }

  std::vector<AppsFolderItem> apps_folder_items() override {
    std::vector<AppsFolderItem> items;
    IShellItem* folder = nullptr;
    if (FAILED(::SHGetKnownFolderItem(FOLDERID_AppsFolder, KF_FLAG_DEFAULT, nullptr, IID_IShellItem,
                                      reinterpret_cast<void**>(&folder)))) {
      return items;
    }
    IEnumShellItems* children = nullptr;
    if (SUCCEEDED(folder->BindToHandler(nullptr, BHID_EnumItems, IID_IEnumShellItems,
                                        reinterpret_cast<void**>(&children)))) {
      IShellItem* child = nullptr;
      ULONG fetched = 0;
      while (children->Next(1, &child, &fetched) == S_OK && fetched == 1) {
        auto shown = display_name(child, SIGDN_NORMALDISPLAY);
        auto parsing = display_name(child, SIGDN_PARENTRELATIVEPARSING);
        if (shown && parsing) items.push_back(AppsFolderItem{std::move(*shown), std::move(*parsing)});
        child->Release();
      }
      children->Release();
    }
    folder->Release();
    return items;
  }

  std::string expand_env(std::string_view text) override {
    const auto wide = text::widen(text);
    if (!wide) return std::string(text);
    std::wstring expanded(kExpandUnits, L'\0');
    const DWORD units = ::ExpandEnvironmentStringsW(wide->c_str(), expanded.data(), kExpandUnits);
    if (units < 1 || units > kExpandUnits) return std::string(text);
    return text::narrow(std::wstring_view(expanded.data(), units - 1));
  }

  std::optional<std::string> file_description(const std::string& path) override {
    const auto wide = text::widen(path);
    if (!wide) return std::nullopt;
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(wide->c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> block(size);
    if (!::GetFileVersionInfoW(wide->c_str(), 0, size, block.data())) return std::nullopt;
    void* translation = nullptr;
    UINT translation_bytes = 0;
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &translation_bytes) ||
        translation_bytes <= 3) {
      return std::nullopt;
    }
    const auto* pair = static_cast<const WORD*>(translation);
    const auto query =
        text::widen(fmt::format("\\StringFileInfo\\{:04x}{:04x}\\FileDescription", pair[0], pair[1]));
    void* description = nullptr;
    UINT units = 0;
    if (!query || !::VerQueryValueW(block.data(), query->c_str(), &description, &units) || units == 0) {
      return std::nullopt;
    }
    const std::string text = narrow_until_nul(static_cast<const wchar_t*>(description), units);
    const std::string_view trimmed = text::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }

  bool is_file(const std::string& path) override {
    const auto attributes = attributes_of(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool is_folder(const std::string& path) override {
    const auto attributes = attributes_of(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::vector<std::string> split_arguments(std::string_view arguments) override {
    const auto line = text::widen("x " + std::string(arguments));
    if (!line) return {};
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(line->c_str(), &count);
    if (words == nullptr) return {};
    std::vector<std::string> split;
    for (int i = 1; i < count; ++i) split.push_back(text::narrow(words[i]));
    ::LocalFree(words);
    return split;
  }

 private:
  static std::optional<ShortcutTarget> read_link(IShellLinkW* link) {
    std::wstring path(kLinkPathUnits, L'\0');
    if (FAILED(link->GetPath(path.data(), kLinkPathUnits, nullptr, SLGP_RAWPATH))) return std::nullopt;
    ShortcutTarget target;
    target.path = narrow_until_nul(path.data(), path.size());
    if (target.path.empty()) return std::nullopt;
    std::wstring arguments(kLinkArgumentUnits, L'\0');
    if (SUCCEEDED(link->GetArguments(arguments.data(), kLinkArgumentUnits))) {
      target.arguments = narrow_until_nul(arguments.data(), arguments.size());
    }
    std::wstring folder(kLinkPathUnits, L'\0');
    if (SUCCEEDED(link->GetWorkingDirectory(folder.data(), kLinkPathUnits))) {
      target.working_dir = narrow_until_nul(folder.data(), folder.size());
    }
    return target;
  }

  static std::optional<DWORD> attributes_of(const std::string& path) {
    const auto wide = text::widen(path);
    if (!wide) return std::nullopt;
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
  }
};

}  // namespace

AppSources& system_app_sources() {
  static Win32AppSources sources;
  return sources;
}

}  // namespace tav::platform
