/*
 * Undoes an installation step by step: the service goes first, then the executable, the autologon
 * and, on a purge, the data directory. The first step that fails ends the run with its error and
 * leaves the later ones undone. The first three succeed when their target is already gone, so a
 * second run gets past them. The data directory has to come last, because the autologon step looks
 * there for its marker and agent.toml.
 */
#include "agent/service_host/uninstall.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "agent/config/file_config.h"
#include "agent/config/file_read.h"
#include "agent/service_host/install.h"
#include "base/fd.h"
#include "base/path_text.h"
#include "base/text/utf8.h"

namespace tav::agent::service_host {

namespace fs = std::filesystem;

namespace {

std::string uninstall_path_text(const fs::path& path) { return path_to_utf8(path); }

Result<void> remove_service(platform::ServiceManager& manager, platform::Machine& machine,
                            const time::Clock& clock) {
  auto opened = manager.open_service(kServiceName, kUninstallServiceAccess);
  if (!opened) {
    machine.write_out(fmt::format("the service {} is not installed\n", kServiceName));
    return ok();
  }
  const std::unique_ptr<platform::ServiceHandle> service = std::move(opened).value();
  // Success here does not prove that the service has stopped: after about 30 seconds of polling
  // the call returns without error in whatever state it finds, and the removal is tried all the
  // same.
  if (auto stopped = stop_and_wait(*service, clock); !stopped) {
    return stopped.error().with_context(fmt::format("the state of the service {}", kServiceName));
  }
  if (auto removed = service->remove(); !removed) {
    return removed.error().with_context(fmt::format("deleting the service {}", kServiceName));
  }
  machine.write_out(fmt::format("removed the service {}\n", kServiceName));
  return ok();
}

Result<void> remove_executable(platform::Machine& machine) {
  const fs::path directory = install_dir(machine);
  const fs::path installed = directory / kInstalledExecutableName;
  std::error_code error;
  if (!fs::exists(installed, error)) return ok();
  auto found = machine.current_executable();
  if (!found) return found.error().with_context("the path of this program");
  const fs::path running = std::move(found).value();
  // Uninstalling from the installed program itself: it cannot delete itself while it runs.
  if (same_file(running, installed)) return ok();
  // `fs::remove` also returns false, with no error set, when the file vanished after the check
  // above; only a set error is a failure.
  if (!fs::remove(installed, error) && error) {
    return make_error("{}: {}", uninstall_path_text(installed), os_error_text(error));
  }
  // Only when empty: other files there are not ours to remove.
  fs::remove(directory, error);
  return ok();
}

// Whether install set up the autologon: its marker, or agent.toml naming a desktop user (also in a
// comment) for installs that left no marker.
bool autologon_was_installed(const fs::path& data) {
  std::error_code error;
  if (fs::exists(data / kAutologonMarkerName, error)) return true;
  const fs::path config = data / kConfigFileName;
  if (!fs::exists(config, error)) return false;
  auto text = config::read_whole_file(config, config::kMaxConfigFileBytes, config::IfMissing::Absent);
  // A read that failed or found no file counts as no autologon. The search is for plain text, with
  // no TOML parsing, so a file that does not parse still counts.
  return text && text.value() && text.value()->find("desktop_user") != std::string::npos;
}

Result<void> turn_autologon_off(platform::Machine& machine) {
  if (machine.environment("TAVOLIN_KEEP_AUTOLOGON")) return ok();
  const fs::path data = machine.data_dir();
  if (!autologon_was_installed(data)) return ok();
  // The registry value comes before the marker: if writing it fails, the marker stays and the next
  // uninstall tries again.
  TAV_TRY(set_winlogon_value(machine, "AutoAdminLogon", "0"));
  // A secret that is already gone (or cannot be deleted) leaves nothing to log on with at boot.
  (void)machine.store_autologon_secret(std::nullopt);
  std::error_code ignored;
  fs::remove(data / kAutologonMarkerName, ignored);
  machine.write_out("autologon is off\n");
  return ok();
}

Result<void> remove_data_dir(bool purge, platform::Machine& machine) {
  const fs::path data = machine.data_dir();
  if (!purge) {
    machine.write_out(fmt::format("kept {} (--purge removes the enrollment, config and logs)\n",
                                  uninstall_path_text(data)));
    return ok();
  }
  std::error_code error;
  // A missing directory sets no error in `exists`, and `remove_all` would report success for it,
  // so the error is set by hand and purging a missing directory fails. ENOENT is 2, which is also
  // the Windows code for a file not found.
  if (!fs::exists(data, error) && !error) error = std::error_code(ENOENT, std::system_category());
  if (!error) fs::remove_all(data, error);
  if (error) return make_error("{}: {}", uninstall_path_text(data), os_error_text(error));
  machine.write_out(fmt::format("removed {}\n", uninstall_path_text(data)));
  return ok();
}

}  // namespace

Result<void> uninstall_service(bool purge, platform::Machine& machine, const time::Clock& clock) {
  auto elevated = machine.process_is_elevated();
  // A failed query of the elevation counts as not elevated, so nothing has been changed when this
  // returns.
  if (!elevated || !elevated.value())
    return Error("run uninstall from an elevated prompt (Run as administrator)");
  auto connected = machine.connect_service_manager(platform::kManagerConnect);
  if (!connected) return connected.error().with_context("the service control manager");
  const std::unique_ptr<platform::ServiceManager> manager = std::move(connected).value();
  TAV_TRY(remove_service(*manager, machine, clock));
  TAV_TRY(remove_executable(machine));
  TAV_TRY(turn_autologon_off(machine));
  TAV_TRY(remove_data_dir(purge, machine));
  return ok();
}

}  // namespace tav::agent::service_host
