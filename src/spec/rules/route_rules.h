// The rules of Route documents: the output has the shape its agent reads ("spec.invalid_route",
// at most one finding): { plugin = "<section>.<plugin>", options = {…} } for telegraf (outputs),
// vector (sinks) and logstash (output); a string `type` for elastic-agent; { plugin = "<component
// type>", options = {…} } for alloy.
#pragma once

#include <optional>
#include <string>

#include "base/json/value.h"
#include "spec/objects/collector_bodies.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_route(Validation& check, const RouteBody& route);

// The text of the output table's "plugin" entry; nothing when there is none or it is no string.
std::optional<std::string> route_output_plugin(const json::Value& output);

}  // namespace tav::spec
