// The spy: follows the mouse, shows what the worker knows of the control under it and the
// selector that finds it again, with how unique that selector is. Ctrl+Shift+C freezes it and
// copies the selector; Esc (or the chord again) resumes. It reads the desktop only.
//
// `Spy` is one poll of that loop over narrow interfaces (the automation client, the desk, and
// `SpyScreen` for keys, cursor, clipboard and the red frame), so the whole behaviour runs against
// the fake tree; `run_spy` wraps it in the loop with its banner, stop flag and pause.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/element/describe.h"
#include "desktop/element/query_text.h"

namespace tav::desktop::uia {

inline constexpr int kVkEscape = 0x1B;
inline constexpr int kVkShift = 0x10;
inline constexpr int kVkControl = 0x11;
inline constexpr int kVkC = 0x43;

struct SpySummary {
  std::string selector;
  std::string uniqueness;
  protocol::Query query;
  std::uint32_t count = 0;
};

// The polling interval held between 50 and 5000 ms.
std::uint32_t clamp_spy_interval(std::uint64_t requested_ms);

// The banner line (without its line feed); the filter is shown in double quotes.
std::string spy_banner(const std::optional<std::string>& filter, std::uint32_t interval_ms);

SpySummary spy_summary(const InspectedElement& element, std::uint32_t count_plain, bool has_window,
                       std::uint32_t count_within);
std::string uniqueness_hint(std::uint32_t count, bool has_automation_id, bool has_within);
std::string spy_display_text(const InspectedElement& element, const SpySummary& summary);

// What the spy needs of the screen besides UI Automation.
class SpyScreen {
 public:
  virtual ~SpyScreen() = default;
  virtual bool key_down(int virtual_key) = 0;
  virtual std::optional<Point> cursor() = 0;
  // Puts the text on the clipboard; the error names the failing step and the system's reason.
  virtual Result<void> copy_text(const std::string& text) = 0;
  virtual void show_frame(const Rect& rect) = 0;
  virtual void hide_frame() = 0;
  // Handles what the screen's windows were sent since the last poll (the frame's painting); called
  // at the start of every poll.
  virtual void handle_messages() = 0;
};

class Spy {
 public:
  // `sap_element` looks into SAP GUI windows before UI Automation does; none looks only there.
  Spy(UiaClient& client, Desk& desk, SpyScreen& screen, std::optional<std::string> filter,
      SapElementLookup sap_element = {})
      : client_(client),
        desk_(desk),
        screen_(screen),
        filter_(std::move(filter)),
        sap_element_(std::move(sap_element)) {}

  // One poll: appends what goes to the standard output and the standard error.
  void poll(std::string& out, std::string& err);

  bool frozen() const { return frozen_; }
  void hide_frame();

 private:
  void inspect(std::string& out);
  void show(InspectedElement element, const SpySummary& summary, const Rect& bounds, std::string& out);
  void place_frame(const Rect& rect);

  UiaClient& client_;
  Desk& desk_;
  SpyScreen& screen_;
  std::optional<std::string> filter_;
  SapElementLookup sap_element_;
  std::optional<InspectedElement> current_;
  std::optional<SpySummary> summary_;
  bool frozen_ = false;
  bool c_was_down_ = false;
  bool esc_was_down_ = false;
  bool frame_shown_ = false;
  Rect frame_;
};

// Where the spy's lines go, each write whole lines at once.
struct SpyOutput {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Polls until `stop` is set: the banner, then one poll per interval, then "Spy stopped.".
// Returns 0.
int run_spy_loop(Spy& spy, Desk& desk, const std::optional<std::string>& filter, std::uint64_t interval_ms,
                 const std::atomic<bool>& stop, const SpyOutput& output);

// The warning that a session running desktop tests gets first (without its line feed).
std::string_view desktop_tests_warning();

// What the spy command runs in: the desk and the screen of this session, the stop flag its
// console control handler sets, and whether the desktop worker's window is on this desktop.
struct SpyEnvironment {
  Desk& desk;
  SpyScreen& screen;
  const std::atomic<bool>& stop;
  bool worker_window_present = false;
  // The SAP GUI component under a point of a SAP GUI window.
  SapElementLookup sap_element;
};

// The body of `desktop spy`: the warning when desktop tests run in this session, then the client
// (`automation` is what `uia_new` gave: "error: initializing UI Automation: …" and status 1 when
// it failed), then the loop. Returns the exit status.
int run_spy(const std::optional<std::string>& filter, std::uint64_t interval_ms,
            Com<std::unique_ptr<Automation>> automation, SpyEnvironment& environment,
            const SpyOutput& output);

}  // namespace tav::desktop::uia
