// The cleanup's selections over what it gathered: the windows it may close, the processes it may
// end, the keys and buttons still held, and the running copies of an executable. Each is a pure
// choice; the cleanup acts on the result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/cleanup/keep_rules.h"
#include "platform/cleanup_desktop.h"
#include "platform/input_device.h"

namespace tav::desktop::cleanup {

// A process identified by its id and start time: a newer process that reused the id is another.
using ProcessStamp = std::pair<std::uint32_t, std::int64_t>;

// The windows to close, in list order: shown, not of `excluded_pid`, of one of `pids` (none when
// `pids` is empty), not of a shell class, and not in `keep` when a keep set is given, or, without
// one, with a title that is not blank.
std::vector<platform::CleanupWindow> windows_to_close(const std::vector<platform::CleanupWindow>& windows,
                                                      std::uint32_t excluded_pid,
                                                      const std::set<std::uint32_t>& pids,
                                                      const std::set<platform::WindowId>* keep);

// The processes to end, in list order: of the same user with a known path, not spared (by id and
// start time), started at or after `since_ms` when given, and not kept by `is_kept`.
std::vector<platform::SessionProcess> processes_to_end(
    const std::vector<platform::SessionProcess>& processes, const std::set<ProcessStamp>* spared,
    std::optional<std::int64_t> since_ms,
    const std::function<bool(const platform::SessionProcess&)>& is_kept);

// A key or mouse button the cleanup watches: its virtual key and its name in reports.
struct HeldInput {
  std::uint16_t vk = 0;
  std::string_view name;
};

// "<name> stays held" for each entry that is down now, appended to `texts` in entry order.
void append_still_held(platform::InputDevice& device, const std::vector<HeldInput>& entries,
                       std::vector<std::string>& texts);

// The image paths of processes that run another file named `file_name` than `full_path`.
std::vector<std::string> other_copies_of_executable(const std::vector<platform::SessionProcess>& processes,
                                                    std::string_view full_path, std::string_view file_name);

// A window as reports show it: its title quoted with escapes, a blank and the process name in
// parentheses, such as "Say \"hi\"\n" (notepad.exe).
std::string window_description(std::string_view title, std::string_view process_name);

// `texts` without adjacent repeats.
std::vector<std::string> without_adjacent_repeats(std::vector<std::string> texts);

}  // namespace tav::desktop::cleanup
