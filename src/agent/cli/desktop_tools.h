// The two desktop tools that talk to a desktop worker of their own: `desktop apps` lists the apps
// a desktop test can name, `desktop inspect` opens one app and prints what a test sees of it. Both
// start the worker as a child in the console's session (with the app profiles of the installed
// configuration) and ask it over the worker protocol, so they print exactly what a test would see.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "desktop/client/worker_client.h"

namespace tav::agent::cli {

// Where the tools write: whole texts, line feeds included.
struct DesktopToolIo {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Starts `executable desktop-worker` (not paired) and greets it; when the configuration file at
// `config_path` exists, reads and names app profiles, registers them (their outcome is not
// looked at). A broken or missing file only means no profiles. `executable` is this program's
// path as the system gave it, or the system's error when it could not: that error is the failure.
boost::asio::awaitable<Result<std::shared_ptr<desktop::client::WorkerClient>>> start_local_desktop_worker(
    Result<std::string> executable, std::filesystem::path config_path,
    desktop::client::WorkerLimits limits = {});

// `desktop apps`: the table (or with `json` the JSON list) on `out`; 0, or 2 after "error: …".
boost::asio::awaitable<int> apps_command(Result<std::string> executable, std::filesystem::path config_path,
                                         bool json, DesktopToolIo io);

// `desktop inspect`: the window line on `err`, the element outline on `out`, the screenshot in
// `screenshot` when given; 0, or 1 after "error: …".
boost::asio::awaitable<int> inspect_command(Result<std::string> executable, std::filesystem::path config_path,
                                            std::string app, std::optional<std::filesystem::path> screenshot,
                                            DesktopToolIo io);

// The table of `desktop apps`: NAME padded to the longest name (at least 4), KIND to 8, TITLE.
std::string apps_table(const std::vector<desktop::protocol::App>& apps);

}  // namespace tav::agent::cli
