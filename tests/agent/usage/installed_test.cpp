#include "agent/usage/installed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fakes/fake_usage_sources.h"

namespace tav::agent::usage {
namespace {

using platform::FakeUninstallEntry;
using platform::RegistryView;
using ::testing::ElementsAre;

ProductMatcher installed_matcher(wire::UnmappedPolicy unmapped) {
  return compile_products({{"Office", {"microsoft office*"}}, {"7-Zip", {"7-zip*"}}}, unmapped).value();
}

FakeUninstallEntry entry(std::string key, std::string name, std::string version = "") {
  FakeUninstallEntry made{std::move(key), {{"DisplayName", std::move(name)}}, {}};
  if (!version.empty()) made.texts["DisplayVersion"] = std::move(version);
  return made;
}

TEST(InstalledProducts, ListsEachProductAndVersionOnceAcrossBothViews) {
  platform::FakeUninstallRegistry registry;
  FakeUninstallEntry system = entry("kb", "Microsoft Office Update", "1");
  system.numbers["SystemComponent"] = 1;
  FakeUninstallEntry visible = entry("o2", "Microsoft Office LTSC", "16.0.2");
  visible.numbers["SystemComponent"] = 0;
  FakeUninstallEntry child = entry("o3", "Microsoft Office Proofing", "16.0.1");
  child.texts["ParentKeyName"] = "o1";
  registry.set_view(RegistryView::Bits64, {entry("o1", "  MICROSOFT OFFICE 2019 ", "16.0.1"), system, visible,
                                           child, entry("n", "Notepad++", "8.5"), entry("empty", "")});
  registry.set_view(RegistryView::Bits32,
                    {entry("o1", "Microsoft Office 2019", "16.0.1"), entry("z", "7-Zip 23.01")});
  EXPECT_THAT(installed_products(registry, installed_matcher(wire::UnmappedPolicy::Drop)),
              ElementsAre(InstalledProduct{"7-Zip", ""}, InstalledProduct{"Office", "16.0.1"},
                          InstalledProduct{"Office", "16.0.2"}));
  EXPECT_THAT(installed_products(registry, installed_matcher(wire::UnmappedPolicy::Bucket)),
              ElementsAre(InstalledProduct{"7-Zip", ""}, InstalledProduct{"Office", "16.0.1"},
                          InstalledProduct{"Office", "16.0.2"}, InstalledProduct{"other", "8.5"}));
  EXPECT_EQ(registry.open_keys(), 0);
}

TEST(InstalledProducts, AViewThatDoesNotOpenOnlyShortensTheList) {
  platform::FakeUninstallRegistry registry;
  registry.set_view(RegistryView::Bits32, {entry("z", "7-Zip 23.01", "23.01")});
  EXPECT_THAT(installed_products(registry, installed_matcher(wire::UnmappedPolicy::Drop)),
              ElementsAre(InstalledProduct{"7-Zip", "23.01"}));
  platform::FakeUninstallRegistry none;
  EXPECT_TRUE(installed_products(none, installed_matcher(wire::UnmappedPolicy::Bucket)).empty());
}

}  // namespace
}  // namespace tav::agent::usage
