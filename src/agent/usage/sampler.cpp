#include "agent/usage/sampler.h"

#include <limits>

#include "agent/usage/matching.h"

namespace tav::agent::usage {
namespace {

std::uint32_t threshold_ms(core::Duration threshold) {
  const std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (threshold.seconds > max / 1000) return static_cast<std::uint32_t>(max);
  const std::uint64_t ms = threshold.seconds * 1000 + threshold.nanoseconds / 1'000'000;
  return static_cast<std::uint32_t>(std::min(ms, max));
}

std::string file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool is_supported_browser(std::string_view file_name) {
  return file_name == "chrome.exe" || file_name == "msedge.exe";
}

UsageSampler::UsageSampler(std::unique_ptr<platform::DesktopProbe> probe, core::Duration idle_threshold,
                           const time::Clock& clock)
    : probe_(std::move(probe)), clock_(clock), idle_ms_(threshold_ms(idle_threshold)) {}

std::optional<std::string> UsageSampler::process_image_name(std::uint32_t pid) {
  if (auto cached = names_.find(pid); cached != names_.end()) return cached->second;
  std::optional<std::string> image = probe_->process_image(pid);
  if (!image) return std::nullopt;
  if (names_.size() > kMaxProcessNames) names_.clear();
  names_[pid] = *image;
  return image;
}

Sample UsageSampler::sample_foreground() {
  if (const auto ticks = probe_->input_ticks()) {
    const std::uint32_t idle_for = ticks->now - ticks->last_input;  // unsigned: the tick's wrap is harmless
    if (idle_for >= idle_ms_) {
      last_read_.reset();
      return SampleIdle{};
    }
  }
  const std::optional<std::uint64_t> window = probe_->foreground_window();
  if (!window) return SampleUnobserved{};
  const std::uint32_t pid = probe_->window_process(*window);
  std::optional<std::string> image = process_image_name(pid);
  if (!image) return SampleUnobserved{};
  if (ascii_lower(*image).ends_with("\\applicationframehost.exe")) {
    if (const auto child = probe_->first_foreign_child_process(*window, pid)) {
      image = process_image_name(*child);
      if (!image) return SampleUnobserved{};
    }
  }
  if (!is_supported_browser(file_name_of(*image))) return SampleUnobserved{};
  if (last_read_ && last_read_->window == *window) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic_now() - last_read_->at);
    if (elapsed.count() <= kAddressReuseSeconds) return SampleAddress{last_read_->text};
  }
  return read_address_box(*window);
}

void UsageSampler::forget_box(std::uint64_t window) {
  boxes_.erase(window);
  if (boxes_.size() > kMaxAddressBoxes) boxes_.clear();
}

Sample UsageSampler::read_address_box(std::uint64_t window) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto cached = boxes_.find(window);
    if (cached == boxes_.end()) {
      std::shared_ptr<platform::AutomationElement> found = probe_->find_address_box(window);
      if (!found) {
        last_read_.reset();
        return SampleUnobserved{};
      }
      cached = boxes_.emplace(window, std::move(found)).first;
    }
    const platform::AutomationElement& element = *cached->second;
    const std::optional<bool> focused = probe_->has_keyboard_focus(element);
    if (focused == true) {
      last_read_.reset();
      return SampleAddressFocused{};
    }
    if (focused) {
      if (std::optional<std::string> text = probe_->value(element)) {
        last_read_ = LastRead{window, *text, clock_.monotonic_now()};
        return SampleAddress{std::move(*text)};
      }
    }
    // The cached element may be stale: search once more.
    if (attempt == 0) forget_box(window);
  }
  last_read_.reset();
  return SampleUnobserved{};
}

Result<std::unique_ptr<UsageSampler>> new_usage_sampler(core::Duration idle_threshold,
                                                        const time::Clock& clock) {
  TAV_TRY(std::unique_ptr<platform::DesktopProbe> probe, platform::open_desktop_probe());
  return std::make_unique<UsageSampler>(std::move(probe), idle_threshold, clock);
}

}  // namespace tav::agent::usage
