// The run's downloads and file choosers as the page event loop sees them, and the files a script
// hands to a page.
//
// Downloads: the browser saves every download of the run's context in the run's downloads folder
// under its guid, and reports it as it begins and grows. Each report updates the run's record of
// that download and holds the run to its three bounds (how many downloads, how large one, how large
// all together); a bound that is passed fails the run and cancels the download in the browser.
// Every download that begins is logged in the page event log, where `waitFor({ download })` finds
// it. A download's name comes from the page: it is never used as a path (the saved file is named by
// its guid, and a kept copy by `safe_download_name`).
//
// File choosers: every page session has the browser intercept them; an opened chooser is logged for
// the upload step, which answers it on the chooser's element.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/cdp/connection.h"
#include "runner/cdp/event_channel.h"
#include "runner/page/run_files.h"

namespace tav::runner::page {

struct PageLoop;  // runner/page/page_event_loop.h

// Counts one more download under `guid` (replacing a record kept under the same guid). Past the
// count bound the record starts failed and the failure text comes back ("bounds: more than N
// downloads").
std::optional<std::string> download_began(RunFiles& files, std::string_view guid, std::string_view name);

// Applies one progress report: the bytes received so far and the browser's state ("inProgress",
// "completed", "canceled"). A report that passes a size bound fails the download and gives the
// bound's text ("bounds: download larger than S", "bounds: downloads larger than S in all"). A
// report for an unknown or failed download changes nothing.
std::optional<std::string> download_progress(RunFiles& files, std::string_view guid, std::uint64_t received,
                                             std::string_view state);

// A byte count for bound messages: whole MiB as "N MiB", else whole KiB as "N KiB", else "N bytes".
std::string format_byte_size(std::uint64_t bytes);

// One file a script hands to a page.
struct UploadFile {
  std::string name;     // a plain file name
  std::string content;  // the bytes
  friend bool operator==(const UploadFile&, const UploadFile&) = default;
};

// The upload's record for the step: one {"name", "size"} object per file, in order, the name
// clipped to 1024 bytes.
json::Value upload_files_json(const std::vector<UploadFile>& uploads);

// Writes the files of one upload into a fresh folder of its own under the run's "uploads" folder
// ("uploads/1", "uploads/2", …) and gives their paths in order. A name that is empty, "." or "..",
// or holds "/", "\" or ":", is refused as invalid input; files written before it stay.
Result<std::vector<std::string>> materialize_upload_files(RunFiles& files,
                                                          const std::vector<UploadFile>& uploads);

// The page event loop's handler of "Browser.downloadWillBegin" and "Browser.downloadProgress".
void on_download_event(PageLoop& loop, const cdp::CdpEvent& event);

// Logs a file chooser that the page `page` opened ("Page.fileChooserOpened"); ignored without a
// session or a usable element.
void on_file_chooser(PageLoop& loop, const cdp::CdpEvent& event, std::uint64_t page);

// Has the browser cancel a download, without waiting for its answer.
void cancel_download(const std::shared_ptr<cdp::CdpConnection>& connection, const std::string& guid,
                     const std::string& context_id);

}  // namespace tav::runner::page
