// The desktop action recorder: polls the mouse buttons, a fixed set of keys and the focused
// element every 25 ms, identifies what each click lands on through UI Automation, follows what is
// typed into edit fields, and keeps the ordered raw steps that `write_recorded_test` turns into a
// test. Progress lines go to the standard error.
//
// `Recorder` is one poll cycle over narrow interfaces (the automation client, the desk, and
// `RecordScreen` for key states, the cursor, the foreground window and the double-click time), so
// its behaviour runs against the fake tree; `run_record_loop` and `write_record_output` are the
// command around it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/element/describe.h"
#include "desktop/record/recorded_test.h"

namespace tav::desktop::record {

inline constexpr std::uint32_t kRecordPollMs = 25;

class RecordScreen {
 public:
  virtual ~RecordScreen() = default;
  // Whether the key's state has its high bit set now (GetAsyncKeyState).
  virtual bool key_down(int virtual_key) = 0;
  virtual std::optional<Point> cursor() = 0;
  // 0 when there is none.
  virtual std::uint64_t foreground_window() = 0;
  virtual std::uint32_t double_click_time_ms() = 0;
  // Handles what the screen's windows were sent since the last poll; called at the start of every
  // poll.
  virtual void handle_messages() = 0;
};

// The double-click window: the system's time held between 200 and 1000 ms.
std::uint32_t double_click_window(std::uint32_t system_ms);

class Recorder {
 public:
  // `sap_element` identifies clicks in SAP GUI windows before UI Automation does; none leaves
  // every click to UI Automation.
  Recorder(uia::UiaClient& client, uia::Desk& desk, RecordScreen& screen, const RecordOptions& options,
           uia::SapElementLookup sap_element = {});

  // One poll cycle; progress lines are appended to `err`.
  void poll(std::string& err);

  // Flushes the pending fill and writes the document.
  std::string finish(std::string& err);

  const std::vector<RecordedStep>& steps() const { return steps_; }
  // The app filter: the trimmed app option, none when blank.
  const std::optional<std::string>& filter() const { return filter_; }

 private:
  struct PendingFill {
    RecordedElement element;
    std::string baseline;
    std::string current;
    bool typed = false;
  };
  struct LastClick {
    Point point;
    std::uint8_t button = 0;
    std::uint64_t time_ms = 0;
    std::size_t index = 0;
  };

  bool is_target(const uia::WindowInfo& window) const;
  void flush_pending_fill(std::string& err);
  std::optional<RecordedElement> clicked_element(Point point);
  void record_click(RecordedElement element, std::uint8_t button, Point point, std::string& err);
  void follow_focus(const uia::WindowInfo& foreground, std::string& err);
  void named_keys(const std::string& title, std::string& err);
  void letter_chords(const std::string& title, std::string& err);
  bool edge(bool& was_down, bool down_now);
  bool typing_keys_down();

  uia::UiaClient& client_;
  uia::Desk& desk_;
  RecordScreen& screen_;
  RecordOptions options_;
  uia::SapElementLookup sap_element_;
  std::optional<std::string> filter_;
  std::uint32_t double_click_ms_;
  std::vector<RecordedStep> steps_;
  std::optional<PendingFill> pending_;
  std::optional<std::string> first_title_;
  std::optional<std::string> last_title_;
  std::array<bool, 3> buttons_down_{};
  std::array<bool, 25> named_down_{};
  std::array<bool, 26> letters_down_{};
  bool typing_down_ = false;
  std::optional<LastClick> last_click_;
};

// The banner line (without its line feed).
std::string record_banner(const std::optional<std::string>& filter);

// Polls until `stop` is set (read at the top of each cycle), sleeping 25 ms between cycles;
// progress lines go to `err` as they come. Returns the document.
std::string run_record_loop(Recorder& recorder, uia::Desk& desk, const std::atomic<bool>& stop,
                            const std::function<void(std::string_view)>& err);

// Writes the document to the file (status 0, "Wrote recorded Test TOML (N events) to PATH") or,
// without a path, to the standard output unchanged. A file that cannot be written gives
// "error: writing PATH: ERROR" and status 1.
int write_record_output(const std::string& document, std::size_t events,
                        const std::optional<std::string>& path,
                        const std::function<void(std::string_view)>& out,
                        const std::function<void(std::string_view)>& err);

// What the record command runs in, as for the spy: the desk and the screen of this session, the
// stop flag of its console control handler, whether the desktop worker's window is on this
// desktop, and where its lines go.
struct RecordEnvironment {
  uia::Desk& desk;
  RecordScreen& screen;
  const std::atomic<bool>& stop;
  bool worker_window_present = false;
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  // The SAP GUI component under a point of a SAP GUI window.
  uia::SapElementLookup sap_element;
};

// The body of `desktop record`: the warning when desktop tests run in this session, the client
// (`automation` is what `uia_new` gave: "error: initializing UI Automation: …" and status 1 when
// it failed), the recording until the stop flag, then the document to `path` or the standard
// output. Returns the exit status.
int run_record(const RecordOptions& options, const std::optional<std::string>& path,
               uia::Com<std::unique_ptr<uia::Automation>> automation, RecordEnvironment& environment);

}  // namespace tav::desktop::record
