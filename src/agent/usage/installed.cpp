#include "agent/usage/installed.h"

#include <set>

#include "base/text/unicode.h"

namespace tav::agent::usage {

std::vector<InstalledProduct> installed_products(platform::UninstallRegistry& registry,
                                                 const ProductMatcher& matcher) {
  std::set<InstalledProduct> found;
  for (const platform::RegistryView view : {platform::RegistryView::Bits64, platform::RegistryView::Bits32}) {
    const std::optional<platform::UninstallKey> key = registry.open(view);
    if (!key) continue;
    for (std::uint32_t index = 0;; ++index) {
      const std::optional<std::string> subkey = registry.subkey(*key, index);
      if (!subkey) break;
      const std::string name = registry.text(*key, *subkey, "DisplayName");
      if (name.empty()) continue;
      if (registry.number(*key, *subkey, "SystemComponent") == 1U) continue;
      if (!registry.text(*key, *subkey, "ParentKeyName").empty()) continue;
      AppIdentity identity;
      identity.display_name = ascii_lower(text::trim_white_space(name));
      std::optional<std::string> product = product_for_app(matcher, identity);
      if (!product) continue;
      found.insert(InstalledProduct{std::move(*product), registry.text(*key, *subkey, "DisplayVersion")});
    }
    registry.close(*key);
  }
  return {found.begin(), found.end()};
}

}  // namespace tav::agent::usage
