// The usage sampler of one session: once a second, what the person here is doing — idle, nothing
// observable, the address shown in the address box of Chrome or Edge in the foreground, or that
// they are editing that address.
//
// The costly UI Automation work is cached: the address box of each browser window is searched once
// (until it goes stale), the box is read at most once per 5 s while the same browser window stays in
// front and the box is not focused, and process images are queried once per process id. The caches
// are bounded by emptying them: above 64 address boxes, above 512 process names.
//
// Owned and used by one thread (the probe's COM apartment belongs to it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/time/clock.h"
#include "core/duration.h"
#include "platform/desktop_probe.h"

namespace tav::agent::usage {

struct SampleIdle {
  friend bool operator==(const SampleIdle&, const SampleIdle&) = default;
};
struct SampleUnobserved {
  friend bool operator==(const SampleUnobserved&, const SampleUnobserved&) = default;
};
struct SampleAddress {
  std::string text;
  friend bool operator==(const SampleAddress&, const SampleAddress&) = default;
};
struct SampleAddressFocused {
  friend bool operator==(const SampleAddressFocused&, const SampleAddressFocused&) = default;
};
using Sample = std::variant<SampleIdle, SampleUnobserved, SampleAddress, SampleAddressFocused>;

inline constexpr std::size_t kMaxAddressBoxes = 64;
inline constexpr std::size_t kMaxProcessNames = 512;
// A read of the address box is reused while at most this many whole seconds have passed.
inline constexpr std::int64_t kAddressReuseSeconds = 4;

// True for "chrome.exe" and "msedge.exe".
bool is_supported_browser(std::string_view file_name);

class UsageSampler {
 public:
  UsageSampler(std::unique_ptr<platform::DesktopProbe> probe, core::Duration idle_threshold,
               const time::Clock& clock);

  Sample sample_foreground();

  // The full image path of process `pid`, cached.
  std::optional<std::string> process_image_name(std::uint32_t pid);

  std::size_t cached_boxes_for_test() const { return boxes_.size(); }
  std::size_t cached_names_for_test() const { return names_.size(); }
  std::uint32_t idle_threshold_ms() const { return idle_ms_; }

 private:
  struct LastRead {
    std::uint64_t window = 0;
    std::string text;
    time::MonotonicInstant at;
  };

  Sample read_address_box(std::uint64_t window);
  void forget_box(std::uint64_t window);

  std::unique_ptr<platform::DesktopProbe> probe_;
  const time::Clock& clock_;
  std::map<std::uint64_t, std::shared_ptr<platform::AutomationElement>> boxes_;
  std::optional<LastRead> last_read_;
  std::map<std::uint32_t, std::string> names_;
  std::uint32_t idle_ms_ = 0;
};

// The system's sampler for this thread. Fails with the text of COM or UI Automation (on this
// system: not available).
Result<std::unique_ptr<UsageSampler>> new_usage_sampler(core::Duration idle_threshold,
                                                        const time::Clock& clock);

}  // namespace tav::agent::usage
