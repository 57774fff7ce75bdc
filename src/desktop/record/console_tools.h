// The commands `desktop spy` and `desktop record` over the person's own screen: the element
// layer's `Desk`, `SpyScreen` and `RecordScreen` made of the console screen (key states, cursor,
// clipboard, the red frame, its window messages) and the session's window facts, and SAP GUI
// Scripting for the components of SAP GUI windows; their polls pause on the tools' clock.
// They read the desktop only: every acting call of the desk answers that these tools do not act.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/time/clock.h"
#include "desktop/element/automation.h"
#include "desktop/element/spy.h"
#include "desktop/record/recorder.h"
#include "platform/console_screen.h"
#include "platform/sap_scripting.h"
#include "platform/worker_desktop.h"

namespace tav::desktop::record {

// What the two commands run on: the console screen, the session's windows, the clock their polls
// pause on, the stop flag that the console's events set, and where their lines go.
struct ConsoleTools {
  platform::ConsoleScreen& screen;
  platform::WorkerDesktop& desktop;
  const time::Clock& clock;
  std::atomic<bool>& stop;
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  // SAP GUI Scripting, through which both tools see the components of SAP GUI windows; none sees
  // those windows through UI Automation alone.
  std::shared_ptr<platform::SapScripting> sap = nullptr;
};

// The desk and the recorder's screen of the two commands, for a bench that polls the recorder.
std::unique_ptr<uia::Desk> console_desk(ConsoleTools& tools);
std::unique_ptr<RecordScreen> console_record_screen(platform::ConsoleScreen& screen);

// The body of `desktop spy`: prepares the thread, takes the console's stop events, then `run_spy`
// with the client `automation` (what `uia::uia_new` gave). Returns the exit status.
int spy_command(const std::optional<std::string>& app, std::uint64_t interval_ms,
                const std::function<uia::Com<std::unique_ptr<uia::Automation>>()>& automation,
                ConsoleTools& tools);

// The body of `desktop record`, the same way around `run_record`.
int record_command(const RecordOptions& options, const std::optional<std::string>& path,
                   const std::function<uia::Com<std::unique_ptr<uia::Automation>>()>& automation,
                   ConsoleTools& tools);

}  // namespace tav::desktop::record
