// The runner's worker client and a worker process over the platform fakes, talking over pipes.
#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "desktop/client/worker_client.h"
#include "testing/json_members.h"

namespace tav::desktop::worker {
namespace {

using Client = std::shared_ptr<client::WorkerClient>;
using tav::testing::member_at;

TEST(WorkerProcess, TheClientGreetsOpensListsAndClosesOverPipes) {
  async::Runtime runtime{2};
  auto started = runtime.run(client::start_worker(TAV_FAKE_PLATFORM_WORKER, false));
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_TRUE(started.value()) << started.value().error().text();
  Client client = std::move(started.value()).value();
  EXPECT_EQ(client->hello().protocol, 5u);
  EXPECT_EQ(client->hello().user, "tester");

  auto apps = runtime.run(client::worker_call<std::vector<protocol::App>>(client, protocol::op::Apps{}));
  ASSERT_TRUE(apps && apps.value());
  ASSERT_EQ(apps.value().value().size(), 1u);
  EXPECT_EQ(apps.value().value()[0].name, "notepad");

  auto window =
      runtime.run(client::worker_call<protocol::Window>(client, protocol::op::Open{"Notepad", "inspect"}));
  ASSERT_TRUE(window && window.value()) << (window ? window.value().error().text() : window.error().text());
  EXPECT_EQ(window.value().value().title, "Untitled - Notepad");

  auto windows =
      runtime.run(client::worker_call<std::vector<protocol::Window>>(client, protocol::op::Windows{}));
  ASSERT_TRUE(windows && windows.value());
  EXPECT_EQ(windows.value().value().size(), 1u);

  auto refused = runtime.run(client::worker_request(client, protocol::op::Open{"Paint", std::nullopt}));
  ASSERT_TRUE(refused);
  ASSERT_FALSE(refused.value());
  EXPECT_EQ(client::format_worker_error(refused.value().error()),
            "no app Paint on this runner (tavolin-agent desktop apps lists them)");

  auto closed = runtime.run(client::worker_call<protocol::Watched>(client, protocol::op::Close{}));
  ASSERT_TRUE(closed && closed.value());
  EXPECT_TRUE(client::worker_is_running(*client));
}

// The worker's layers over the fakes, driven through the client: the ops of a desktop test reach
// the element tree, the input device, the screen and the cleanup of the worker process.
TEST(WorkerProcess, ADesktopTestsOpsReachTheLayersOverPipes) {
  async::Runtime runtime{2};
  auto started = runtime.run(client::start_worker(TAV_FAKE_PLATFORM_WORKER, false));
  ASSERT_TRUE(started && started.value());
  Client client = std::move(started.value()).value();
  const auto call = [&](protocol::Op op) -> json::Value {
    auto answer = runtime.run(client::worker_request(client, std::move(op)));
    EXPECT_TRUE(answer && answer.value())
        << (answer && !answer.value() ? client::format_worker_error(answer.value().error()) : "");
    return answer && answer.value() ? answer.value().value() : json::Value();
  };

  (void)call(protocol::op::Open{"notepad", "a test"});
  EXPECT_TRUE(call(protocol::op::Type{"hello\n"}).is_null());
  EXPECT_TRUE(call(protocol::op::Press{"ctrl+s"}).is_null());
  EXPECT_TRUE(call(protocol::op::ClickAt{20, 30, 1}).is_null());
  const json::Value editor = call(protocol::op::Find{protocol::Query{.role = "edit"}});
  ASSERT_TRUE(editor.is_object());
  EXPECT_EQ(call(protocol::op::Fill{member_at(editor, "/id").get<std::uint32_t>(), "typed"}),
            json::Value::parse(R"({"method":"value"})"));
  const json::Value save = call(protocol::op::Find{protocol::Query{.role = "button", .name = "Save"}});
  ASSERT_TRUE(save.is_object());
  EXPECT_EQ(call(protocol::op::Click{member_at(save, "/id").get<std::uint32_t>(), 1}),
            json::Value::parse(R"({"method":"invoke"})"));
  EXPECT_EQ(call(protocol::op::ReadTable{protocol::Query{.role = "grid"}})["rows"][1],
            json::Value::parse(R"(["4712","Globex"])"));
  const json::Value shot = call(protocol::op::Screenshot{});
  EXPECT_EQ(member_at(shot, "/media_type"), "image/png");
  EXPECT_EQ(member_at(shot, "/width"), 800);
  auto closed = runtime.run(client::worker_call<protocol::Watched>(client, protocol::op::Close{}));
  ASSERT_TRUE(closed && closed.value());
  const json::Value cleaned = call(protocol::op::Clean{std::nullopt, {}});
  EXPECT_EQ(member_at(cleaned, "/ended"), json::Value::parse(R"j(["helper.exe (4001)"])j")) << cleaned.dump();
}

}  // namespace
}  // namespace tav::desktop::worker
