/*
 * Removes browser profiles and their run-files directories, either one known pair once its browser
 * is being destroyed or, in a sweep of the temporary root, the pairs whose owner has ended. Both
 * ways meet in `remove_entry_at`, which walks a tree through open directory descriptors. A profile
 * and its files directory share the UUID in their names, which is how the sweep finds one from the
 * other. Failures come back as false and are retried after a sleep, so the entry points that retry
 * block their thread.
 */
#include "runner/browser/profile_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/uuid.h"
#include "runner/browser/browser_log.h"
#include "runner/browser/profile.h"

namespace tav::runner::browser {
namespace {

bool is_uuid_text(std::string_view text) { return Uuid::parse_any_form(text).has_value(); }

using namespace std::chrono_literals;

// With 250 ms between attempts, 20 attempts make 19 pauses, 4.75 s in all.
constexpr int kCleanupAttempts = 20;
constexpr auto kRetryPause = 250ms;
constexpr auto kUnlockedProfileAge = 60s;
// Profiles are shallow; the bound keeps a hostile tree from exhausting the stack.
constexpr int kMaxTreeDepth = 128;

UniqueFd open_dir_at(int dir_fd, const std::string& name) {
  return UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Unlike `open_dir_at`, this follows a link in the last component; it opens the parents of what is
// removed.
UniqueFd open_dir(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The names in a directory, "." and ".." left out; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_names(int dir_fd) {
  // `closedir` closes the descriptor it was given, so the caller's own is duplicated. The
  // duplicate shares its read position: a second listing needs a freshly opened descriptor, or it
  // would continue at the end of the first.
  const int own_fd = ::dup(dir_fd);
  if (own_fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(own_fd);
  if (dir == nullptr) {
    ::close(own_fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Names are copied out before anything is removed, since `readdir` may reuse its entry and
    // deleting during the listing could disturb it.
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool is_gone_at(int dir_fd, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0;
}

// Removes the entry `name` of the directory `dir_fd`, a directory with everything in it. Links are
// removed as links; every step works relative to an open directory, so a directory swapped for a link
// meanwhile is never entered.
bool remove_entry_at(int dir_fd, const std::string& name, int depth) {
  struct stat info {};
  // An entry already gone counts as removed, so attempts can be repeated or overlap with another
  // process.
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT;
  // The top entry has depth 0, so a directory at depth 127 is still entered and one at 128 makes
  // the whole removal fail.
  if (depth >= kMaxTreeDepth) return false;
  {
    const auto dir = open_dir_at(dir_fd, name);
    if (!dir.is_valid()) return errno == ENOENT;
    const auto names = list_names(dir.get());
    if (!names) return false;
    bool all_removed = true;
    for (const auto& child : *names) {
      // A failed child does not stop the loop: the rest still goes, and the next attempt has less
      // to do.
      if (!remove_entry_at(dir.get(), child, depth + 1)) all_removed = false;
    }
    if (!all_removed) return false;
  }
  // Fails when something was added after the listing, as a browser still shutting down may do; the
  // callers' retries cover that.
  return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool remove_tree_at(int dir_fd, const std::string& name) {
  return remove_entry_at(dir_fd, name, 0) || is_gone_at(dir_fd, name);
}

// The browser keeps its singleton socket in a directory of the system's temporary directory and
// links to it from the profile; that directory would otherwise stay behind.
void remove_singleton_dir(int profile_fd) {
  char target_text[PATH_MAX];
  const auto length = ::readlinkat(profile_fd, "SingletonSocket", target_text, sizeof target_text);
  // `readlinkat` adds no terminator and cuts silently, so a result that fills the buffer is
  // treated as cut off.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target_text) return;
  const auto target =
      std::filesystem::path(std::string(target_text, static_cast<std::size_t>(length))).lexically_normal();
  if (!target.is_absolute()) return;
  const auto singleton_dir = target.parent_path();
  const auto dir_name = singleton_dir.filename().string();
  // For a target "/tmp/.org.chromium.Chromium.AbC123/SingletonSocket" the name tested is
  // ".org.chromium.Chromium.AbC123". The link's text could name any place, so name, owner and
  // contents must all fit before anything is deleted.
  if (dir_name.find(".Chrom") == std::string::npos) return;
  const auto holder = open_dir(singleton_dir.parent_path());
  if (!holder.is_valid()) return;
  const auto dir = open_dir_at(holder.get(), dir_name);
  struct stat info {};
  if (!dir.is_valid() || ::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid()) return;
  const auto names = list_names(dir.get());
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.starts_with("Singleton")) return;
  }
  (void)remove_entry_at(holder.get(), dir_name, 0);
}

bool remove_profile_dir_at(int dir_fd, const std::string& name) {
  // Must come before the tree is removed, because the link that leads to the singleton directory
  // lies inside the profile.
  if (const auto profile = open_dir_at(dir_fd, name); profile.is_valid()) remove_singleton_dir(profile.get());
  return remove_tree_at(dir_fd, name);
}

// A profile whose owner has ended: its lock can be taken, or it never got a lock file and has not
// been touched for a minute (a launch that failed before locking, or one that is just starting).
bool profile_is_stale(int root_fd, const std::string& name) {
  const auto profile = open_dir_at(root_fd, name);
  if (!profile.is_valid()) return false;
  // O_NONBLOCK keeps the open from waiting if the name turns out to be a FIFO.
  const UniqueFd lock(
      ::openat(profile.get(), kProfileLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!lock.is_valid()) {
    if (errno != ENOENT) return false;
    struct stat info {};
    if (::fstat(profile.get(), &info) != 0) return false;
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // The age is that of the directory's own last change: 45 s keeps the profile, 61 s makes it
    // stale, and a time in the future keeps it.
    return std::chrono::system_clock::now() - modified > kUnlockedProfileAge;
  }
  // The lock is only a test here; it is given up when `lock` closes on return.
  return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

// Only a root that nobody else can write to is swept (see profile.h).
bool is_private_root(int root_fd) {
  struct stat info {};
  return ::fstat(root_fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 022) == 0;
}

// `removed` counts a profile and its files directory as one; `pending` asks for another pass.
struct PassOutcome {
  std::size_t removed = 0;
  bool pending = false;
};

PassOutcome sweep_once(int root_fd) {
  PassOutcome outcome;
  const auto names = list_names(root_fd);
  if (!names) return outcome;
  for (const auto& name : *names) {
    struct stat info {};
    // Also skips a files directory that was removed together with its profile earlier in this
    // pass, so it is not counted twice.
    if (::fstatat(root_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
    const std::string_view view = name;
    // `std::size` counts the terminator: the prefix has 17 characters, its array 18, so the UUID
    // starts at 17.
    if (view.starts_with(kProfilePrefix) && is_uuid_text(view.substr(std::size(kProfilePrefix) - 1))) {
      // A profile in use is not pending, so the sweep never waits for a running browser.
      if (!profile_is_stale(root_fd, name)) continue;
      const auto files_name = kRunFilesPrefix + name.substr(std::size(kProfilePrefix) - 1);
      // If the profile goes but its files directory does not, the branch below picks the latter up
      // in a later pass.
      if (remove_profile_dir_at(root_fd, name) && remove_tree_at(root_fd, files_name)) {
        ++outcome.removed;
      } else {
        outcome.pending = true;
      }
    } else if (view.starts_with(kRunFilesPrefix) &&
               is_uuid_text(view.substr(std::size(kRunFilesPrefix) - 1))) {
      const auto profile_name = kProfilePrefix + name.substr(std::size(kRunFilesPrefix) - 1);
      // While the profile exists its own branch decides; a launch creates the profile first, so a
      // live files directory has one.
      if (!is_gone_at(root_fd, profile_name)) continue;
      if (remove_tree_at(root_fd, name)) {
        ++outcome.removed;
      } else {
        outcome.pending = true;
      }
    }
  }
  return outcome;
}

}  // namespace

bool remove_tree(const std::filesystem::path& path) {
  const auto normal = path.lexically_normal();
  auto name = normal.filename();
  auto parent = normal.parent_path();
  // "/a/b/" has an empty file name and the parent "/a/b", which become "b" and "/a".
  if (name.empty()) {  // "dir/" names the directory itself
    name = parent.filename();
    parent = parent.parent_path();
  }
  if (parent.empty()) parent = ".";
  const auto parent_fd = open_dir(parent);
  if (parent_fd.is_valid() && remove_tree_at(parent_fd.get(), name.string())) return true;
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0;
}

bool remove_profile_dir(const std::filesystem::path& profile_dir) {
  const auto normal = profile_dir.lexically_normal();
  auto parent = normal.parent_path();
  if (parent.empty()) parent = ".";
  const auto parent_fd = open_dir(parent);
  if (parent_fd.is_valid() && remove_profile_dir_at(parent_fd.get(), normal.filename().string())) return true;
  struct stat info {};
  return ::lstat(profile_dir.c_str(), &info) != 0;
}

// Makes at least one pass when the root can be opened; with a `wait` of 0, as in a launch, exactly
// one and no sleep.
std::size_t remove_stale_profiles(const std::filesystem::path& root, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::size_t removed = 0;
  while (true) {
    // Opened anew for each pass, so that the listing starts at the beginning and the root's owner
    // and mode are checked again.
    const UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root_fd.is_valid() || !is_private_root(root_fd.get())) break;
    const auto pass = sweep_once(root_fd.get());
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

// Takes the paths by value, as it outlives the `BrowserProcess` that posts it. That posting comes
// before the browser is killed, so early attempts may meet files still in use. After the last
// attempt the remains are left for a later sweep.
void profile_cleanup_thread(std::filesystem::path profile_dir, std::filesystem::path files_dir) {
  for (int attempt = 1; attempt <= kCleanupAttempts; ++attempt) {
    if (remove_profile_dir(profile_dir) && remove_tree(files_dir)) return;
    if (attempt < kCleanupAttempts) std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tav::runner::browser
