// The files of the resource usage database of Windows and the system tool that copies and repairs
// them: the folder "C:\Windows\System32\sru", which the system keeps open, and esentutl.exe,
// started by its full path in the system folder (never looked up on the search path).
//
// `system_srum_files()` gives the system's: on this system both calls fail with a plain "not
// available on this system" text. `FakeSrumFiles` (tests/platform/fakes/fake_usage_sources.h) scripts them
// for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tav::platform {

// The folder that holds SRUDB.dat.
inline constexpr std::string_view kSrumFolder = "C:\\Windows\\System32\\sru";

// One entry of the folder: its file name when it is valid Unicode (none otherwise) and its path.
struct SrumFolderEntry {
  std::optional<std::string> name;
  std::string path;
};

// How a run of the tool ended: its exit code and its standard output (standard error is not kept).
struct ToolRun {
  std::uint32_t exit_code = 0;
  std::string output;
};

class SrumFiles {
 public:
  virtual ~SrumFiles() = default;

  // The entries of `kSrumFolder`. Fails with the system's text when it cannot be listed or an
  // entry cannot be read.
  virtual Result<std::vector<SrumFolderEntry>> list_folder() = 0;

  // Runs esentutl.exe with `args` without a window or standard input and waits for it to end
  // (at most `kToolTimeoutSeconds`, after which it is ended). Fails with the system's text when it cannot
  // be started.
  virtual Result<ToolRun> run_esentutl(const std::vector<std::string>& args) = 0;
};

// How long one run of the tool may take; a copy of the database takes seconds.
inline constexpr int kToolTimeoutSeconds = 600;

std::shared_ptr<SrumFiles> system_srum_files();

}  // namespace tav::platform
