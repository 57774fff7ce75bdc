#include "agent/cli/service_setup.h"

#include <gtest/gtest.h>

#include <variant>

namespace tav::agent::cli {
namespace {

// `explore --headed` never reached the browser: Chromium still started with --headless.
TEST(ExploreEngineSettings, TheOptionsReachTheBrowserAndTheDesktop) {
  ExploreArgs args;
  args.headed = true;
  args.no_sandbox = true;
  args.sessions = 0;
  args.desktop = true;
  const engines::EnginesSettings headed = explore_engine_settings(args, runner::proxy::UpstreamProxy{});
  EXPECT_TRUE(headed.browser.headed);
  EXPECT_TRUE(headed.browser.no_sandbox);
  EXPECT_EQ(headed.concurrency, 1u);
  ASSERT_TRUE(std::holds_alternative<engines::OwnSession>(headed.desktop_mode));
  EXPECT_TRUE(std::get<engines::OwnSession>(headed.desktop_mode).paired);
  EXPECT_EQ(headed.desktop_apps, (std::vector<std::string>{"*"}));

  args.headed = false;
  args.desktop = false;
  args.sessions = 3;
  const engines::EnginesSettings headless = explore_engine_settings(args, runner::proxy::UpstreamProxy{});
  EXPECT_FALSE(headless.browser.headed);
  EXPECT_EQ(headless.concurrency, 3u);
  ASSERT_TRUE(std::holds_alternative<engines::DesktopUnavailable>(headless.desktop_mode));
  EXPECT_EQ(std::get<engines::DesktopUnavailable>(headless.desktop_mode).reason, "not paired with --desktop");
}

}  // namespace
}  // namespace tav::agent::cli
