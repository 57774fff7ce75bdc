// Removing profiles on Windows. Every path goes to the system in its UTF-16 form; a link or
// junction found in a tree is removed as itself and never entered. A profile is in use while its
// lock file cannot be opened (its owner holds it open without sharing).
#include <windows.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text/utf16_win32.h"
#include "base/uuid.h"
#include "runner/browser/browser_log.h"
#include "runner/browser/profile.h"
#include "runner/browser/profile_cleanup.h"

namespace tav::runner::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCleanupAttempts = 20;
constexpr auto kRetryPause = 250ms;
constexpr auto kUnlockedProfileAge = 60s;
// Profiles are shallow; the bound keeps a hostile tree from exhausting the stack.
constexpr int kMaxTreeDepth = 128;

bool is_uuid_text(std::string_view text) { return Uuid::parse_any_form(text).has_value(); }

struct Entry {
  std::wstring name;
  DWORD attributes;
};

// The entries of a folder, "." and ".." left out; nothing when it cannot be listed.
std::optional<std::vector<Entry>> list_entries(const fs::path& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<Entry>();
    return std::nullopt;
  }
  std::vector<Entry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(Entry{std::wstring(name), found.dwFileAttributes});
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return entries;
}

bool is_gone(const fs::path& path) {
  return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
         (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND);
}

bool removed_or_gone(BOOL removed) {
  const DWORD code = ::GetLastError();
  return removed || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool remove_entry(const fs::path& path, DWORD attributes, int depth) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    (void)::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The link itself, whatever it points at.
    return removed_or_gone(is_folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()));
  }
  if (!is_folder) return removed_or_gone(::DeleteFileW(path.c_str()));
  if (depth >= kMaxTreeDepth) return false;
  const auto entries = list_entries(path);
  if (!entries) return is_gone(path);
  bool all_removed = true;
  for (const auto& entry : *entries) {
    if (!remove_entry(path / entry.name, entry.attributes, depth + 1)) all_removed = false;
  }
  if (!all_removed) return false;
  return removed_or_gone(::RemoveDirectoryW(path.c_str()));
}

bool remove_tree_once(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return is_gone(path);
  return remove_entry(path, attributes, 0) || is_gone(path);
}

// A profile whose owner has ended: its lock file opens, or it never got one and has not been
// touched for a minute (a launch that failed before locking, or one that is just starting).
bool profile_is_stale(const fs::path& profile) {
  const HANDLE lock = ::CreateFileW((profile / kProfileLockName).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (lock != INVALID_HANDLE_VALUE) {
    ::CloseHandle(lock);
    return true;
  }
  const DWORD code = ::GetLastError();
  if (code != ERROR_FILE_NOT_FOUND) return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(profile.c_str(), GetFileExInfoStandard, &data)) return false;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  const std::uint64_t modified = ticks(data.ftLastWriteTime);
  const std::uint64_t current = ticks(now);
  // FILETIME counts 100 ns.
  return current > modified && std::chrono::nanoseconds((current - modified) * 100) > kUnlockedProfileAge;
}

struct PassOutcome {
  std::size_t removed = 0;
  bool pending = false;
};

PassOutcome sweep_once(const fs::path& root) {
  PassOutcome outcome;
  const auto entries = list_entries(root);
  if (!entries) return outcome;
  for (const auto& entry : *entries) {
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      continue;
    const std::string name = text::narrow(entry.name);
    const std::string_view view = name;
    if (view.starts_with(kProfilePrefix) && is_uuid_text(view.substr(std::size(kProfilePrefix) - 1))) {
      if (!profile_is_stale(root / entry.name)) continue;
      const auto files_name = kRunFilesPrefix + name.substr(std::size(kProfilePrefix) - 1);
      if (remove_tree_once(root / entry.name) && remove_tree_once(root / files_name)) {
        ++outcome.removed;
      } else {
        outcome.pending = true;
      }
    } else if (view.starts_with(kRunFilesPrefix) &&
               is_uuid_text(view.substr(std::size(kRunFilesPrefix) - 1))) {
      const auto profile_name = kProfilePrefix + name.substr(std::size(kRunFilesPrefix) - 1);
      if (!is_gone(root / profile_name)) continue;
      if (remove_tree_once(root / entry.name)) {
        ++outcome.removed;
      } else {
        outcome.pending = true;
      }
    }
  }
  return outcome;
}

}  // namespace

bool remove_tree(const fs::path& path) { return remove_tree_once(path.lexically_normal()); }

bool remove_profile_dir(const fs::path& profile_dir) { return remove_tree(profile_dir); }

std::size_t remove_stale_profiles(const fs::path& root, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::size_t removed = 0;
  while (true) {
    // Only a root of this account's own is swept (see profile.h); none is made here.
    if (is_gone(root) || !ensure_private_dir(root)) break;
    const auto pass = sweep_once(root);
    removed += pass.removed;
    if (!pass.pending || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  if (removed > 0) log_stale_profiles_removed(removed, root);
  return removed;
}

void sweep_browser_leftovers(bool local_service) {
  constexpr auto kSweepWait = std::chrono::milliseconds(5000);
  (void)remove_stale_profiles(browser_temp_root(local_service), kSweepWait);
}

void profile_cleanup_thread(fs::path profile_dir, fs::path files_dir) {
  for (int attempt = 1; attempt <= kCleanupAttempts; ++attempt) {
    if (remove_profile_dir(profile_dir) && remove_tree(files_dir)) return;
    if (attempt < kCleanupAttempts) std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tav::runner::browser
