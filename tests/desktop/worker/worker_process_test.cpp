// The runner's worker client and a worker process over the platform fakes, talking over pipes.
#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "desktop/client/worker_client.h"

namespace tav::desktop {
namespace {

using Client = std::shared_ptr<WorkerClient>;

TEST(WorkerProcess, TheClientGreetsOpensListsAndClosesOverPipes) {
  async::Runtime runtime{2};
  auto started = runtime.run(start_worker(TAV_FAKE_PLATFORM_WORKER, false));
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_TRUE(started.value()) << started.value().error().text();
  Client client = std::move(started.value()).value();
  EXPECT_EQ(client->hello().protocol, 5u);
  EXPECT_EQ(client->hello().user, "tester");

  auto apps = runtime.run(worker_call<std::vector<App>>(client, op::Apps{}));
  ASSERT_TRUE(apps && apps.value());
  ASSERT_EQ(apps.value().value().size(), 1u);
  EXPECT_EQ(apps.value().value()[0].name, "notepad");

  auto window = runtime.run(worker_call<Window>(client, op::Open{"Notepad", "inspect"}));
  ASSERT_TRUE(window && window.value()) << (window ? window.value().error().text() : window.error().text());
  EXPECT_EQ(window.value().value().title, "Untitled - Notepad");

  auto windows = runtime.run(worker_call<std::vector<Window>>(client, op::Windows{}));
  ASSERT_TRUE(windows && windows.value());
  EXPECT_EQ(windows.value().value().size(), 1u);

  auto refused = runtime.run(worker_request(client, op::Open{"Paint", std::nullopt}));
  ASSERT_TRUE(refused);
  ASSERT_FALSE(refused.value());
  EXPECT_EQ(format_worker_error(refused.value().error()),
            "no app Paint on this runner (tavolin-agent desktop apps lists them)");

  auto closed = runtime.run(worker_call<Watched>(client, op::Close{}));
  ASSERT_TRUE(closed && closed.value());
  EXPECT_TRUE(worker_is_running(*client));
}

}  // namespace
}  // namespace tav::desktop
