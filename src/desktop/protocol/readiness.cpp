#include "desktop/protocol/readiness.h"

#include <array>

#include "desktop/protocol/tagged_internal.h"

namespace tav::desktop {
namespace {

constexpr std::array<std::string_view, 6> kReadinessNames = {"ready",     "offscreen", "disabled",
                                                             "read_only", "moving",    "covered"};
constexpr std::array<std::string_view, 6> kReadinessTypes = {"Ready",    "Offscreen", "Disabled",
                                                             "ReadOnly", "Moving",    "Covered"};
constexpr std::array<std::string_view, 6> kRefusalNames = {"kind",    "radio",           "single",
                                                           "missing", "option_disabled", "covered"};
constexpr std::array<std::string_view, 6> kRefusalTypes = {"Kind",    "Radio",          "Single",
                                                           "Missing", "OptionDisabled", "Covered"};

constexpr internal::TaggedInfo kReadinessInfo{"Readiness", "state", kReadinessNames, kReadinessTypes};
constexpr internal::TaggedInfo kRefusalInfo{"Refusal", "refused", kRefusalNames, kRefusalTypes};

}  // namespace

std::string_view readiness_name(const Readiness& readiness) { return kReadinessNames[readiness.index()]; }

std::string_view refusal_name(const Refusal& refusal) { return kRefusalNames[refusal.index()]; }

}  // namespace tav::desktop

namespace tav::json {

bool Form<desktop::Readiness>::read(Input& in, desktop::Readiness& out) {
  return desktop::internal::read_tagged(in, desktop::kReadinessInfo, out);
}

void Form<desktop::Readiness>::write(Output& out, const desktop::Readiness& readiness) {
  desktop::internal::write_tagged(out, desktop::kReadinessInfo, readiness);
}

bool Form<desktop::Refusal>::read(Input& in, desktop::Refusal& out) {
  return desktop::internal::read_tagged(in, desktop::kRefusalInfo, out);
}

void Form<desktop::Refusal>::write(Output& out, const desktop::Refusal& refusal) {
  desktop::internal::write_tagged(out, desktop::kRefusalInfo, refusal);
}

}  // namespace tav::json
