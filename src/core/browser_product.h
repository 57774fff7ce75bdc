// Which Chromium-based browser an engine runs: the browser launch tells it from the executable and
// the version answer, and the runner descriptions report it to the server by its wire name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/json/record.h"

namespace tav::core {

enum class BrowserProduct : std::uint8_t { Chromium, Chrome, Edge };

// The wire names, indexed by the product's position.
inline constexpr std::array<std::string_view, 3> kBrowserProductNames = {"chromium", "chrome", "edge"};

}  // namespace tav::core

template <>
struct tav::json::Enum<tav::core::BrowserProduct> {
  static constexpr std::string_view name = "BrowserProduct";
  static constexpr const auto& names = core::kBrowserProductNames;
};
