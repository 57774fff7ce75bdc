/*
 * Turns a variant's active case into its wire name, relying on `Tagged` listing cases in variant
 * order.
 */
#include "desktop/protocol/readiness.h"

namespace tav::desktop::protocol {

std::string_view readiness_name(const Readiness& readiness) { return json::case_name(readiness); }

std::string_view refusal_name(const Refusal& refusal) { return json::case_name(refusal); }

}  // namespace tav::desktop::protocol
