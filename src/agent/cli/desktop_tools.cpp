#include "agent/cli/desktop_tools.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/config/file_config.h"
#include "base/encoding.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/node.h"
#include "runner/explore/snapshot_text.h"

namespace tav::agent::cli {
namespace {

using Client = std::shared_ptr<desktop::client::WorkerClient>;

constexpr std::size_t kKindWidth = 8;

void print_error(const DesktopToolIo& io, std::string_view text) { io.err(fmt::format("error: {}\n", text)); }

template <typename T>
Result<T> as_result(desktop::client::WorkerResult<T> answer) {
  if (!answer) return Error(format_worker_error(answer.error()));
  return std::move(answer).value();
}

boost::asio::awaitable<Result<void>> inspect_steps(Client client, std::string app,
                                                   std::optional<std::filesystem::path> screenshot,
                                                   const DesktopToolIo& io) {
  // Requests and answers are named locals: g++ 12 mishandles temporaries inside a co_await.
  desktop::protocol::Op open_op = desktop::protocol::op::Open{app, std::string("inspect")};
  auto opened = co_await desktop::client::worker_call<desktop::protocol::Window>(client, std::move(open_op));
  auto window = as_result(std::move(opened));
  if (!window) co_return window.error();
  io.err(fmt::format("{} ({}, pid {})\n", window.value().title, window.value().process,
                     window.value().process_id));
  desktop::protocol::Op snapshot_op = desktop::protocol::op::Snapshot{};
  auto snapshot =
      co_await desktop::client::worker_call<desktop::protocol::Node>(client, std::move(snapshot_op));
  auto root = as_result(std::move(snapshot));
  if (!root) co_return root.error();
  io.out(runner::explore::ax_tree_roots(desktop::protocol::node_to_json(root.value())));
  if (screenshot) {
    desktop::protocol::Op screenshot_op = desktop::protocol::op::Screenshot{std::nullopt};
    auto captured =
        co_await desktop::client::worker_call<desktop::protocol::Image>(client, std::move(screenshot_op));
    auto image = as_result(std::move(captured));
    if (!image) co_return image.error();
    auto bytes = base64_decode(image.value().data);
    if (!bytes) co_return bytes.error();
    std::ofstream file(*screenshot, std::ios::binary | std::ios::trunc);
    if (file)
      file.write(reinterpret_cast<const char*>(bytes.value().data()),
                 static_cast<std::streamsize>(bytes.value().size()));
    if (file) file.close();
    if (!file) co_return Error(std::error_code(errno, std::generic_category()).message());
    io.err(fmt::format("screenshot: {} ({}\u00d7{})\n", screenshot->string(), image.value().width,
                       image.value().height));
  }
  desktop::protocol::Op close_op = desktop::protocol::op::Close{};
  auto closed = co_await desktop::client::worker_request(client, std::move(close_op));
  if (!closed) co_return Error(format_worker_error(closed.error()));
  co_return ok();
}

}  // namespace

boost::asio::awaitable<Result<Client>> start_local_desktop_worker(Result<std::string> executable,
                                                                  std::filesystem::path config_path,
                                                                  desktop::client::WorkerLimits limits) {
  if (!executable) co_return executable.error();
  auto started = co_await desktop::client::start_worker(std::move(executable).value(), false, limits);
  if (!started) co_return Error(format_worker_error(started.error()));
  Client client = std::move(started).value();
  std::error_code missing;
  (void)std::filesystem::status(config_path, missing);
  if (missing || !std::filesystem::exists(config_path, missing)) co_return client;
  auto config = config::load_file_config(config_path);
  if (!config || config.value().desktop_app_profiles.empty()) co_return client;
  auto profiles = std::move(config.value().desktop_app_profiles);
  auto registered = co_await desktop::client::worker_set_profiles(client, std::move(profiles));
  (void)registered;
  co_return client;
}

std::string apps_table(const std::vector<desktop::protocol::App>& apps) {
  std::size_t width = 4;
  for (const desktop::protocol::App& app : apps) width = std::max(width, app.name.size());
  std::string table = fmt::format("{:<{}}  {:<{}}  TITLE\n", "NAME", width, "KIND", kKindWidth);
  for (const desktop::protocol::App& app : apps) {
    table += fmt::format("{:<{}}  {:<{}}  {}\n", app.name, width, app.kind, kKindWidth, app.title);
  }
  return table;
}

boost::asio::awaitable<int> apps_command(Result<std::string> executable, std::filesystem::path config_path,
                                         bool json, DesktopToolIo io) {
  auto started = co_await start_local_desktop_worker(std::move(executable), std::move(config_path));
  if (!started) {
    print_error(io, started.error().text());
    co_return 2;
  }
  Client client = std::move(started).value();
  desktop::protocol::Op apps_op = desktop::protocol::op::Apps{};
  auto answer =
      co_await desktop::client::worker_call<std::vector<desktop::protocol::App>>(client, std::move(apps_op));
  auto apps = as_result(std::move(answer));
  // The worker goes before anything is printed.
  client.reset();
  if (!apps) {
    print_error(io, apps.error().text());
    co_return 2;
  }
  io.out(json ? desktop::protocol::apps_to_json(apps.value()) + "\n" : apps_table(apps.value()));
  co_return 0;
}

boost::asio::awaitable<int> inspect_command(Result<std::string> executable, std::filesystem::path config_path,
                                            std::string app, std::optional<std::filesystem::path> screenshot,
                                            DesktopToolIo io) {
  auto started = co_await start_local_desktop_worker(std::move(executable), std::move(config_path));
  if (!started) {
    print_error(io, started.error().text());
    co_return 1;
  }
  Client client = std::move(started).value();
  auto inspected = co_await inspect_steps(client, std::move(app), std::move(screenshot), io);
  client.reset();
  if (!inspected) {
    print_error(io, inspected.error().text());
    co_return 1;
  }
  co_return 0;
}

}  // namespace tav::agent::cli
