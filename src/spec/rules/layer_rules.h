// The rules of Layer and Route documents, which configure outside collector agents.
//
//   Layer  each instance in key order (its field "spec.instances.<key quoted>"): the key fits the
//          agent ("spec.instance_key", instance_key.h); a settings instance is never raw
//          ("spec.raw_settings"); a present elastic-agent input's options.type is a string
//          ("elastic.input_type"). Then the template uses (the template kit's rules), then no
//          empty tag key ("spec.invalid_tag").
//   Route  the output has the shape its agent reads ("spec.invalid_route", at most one finding):
//          { plugin = "<section>.<plugin>", options = {…} } for telegraf (outputs), vector (sinks)
//          and logstash (output); a string `type` for elastic-agent; { plugin = "<component
//          type>", options = {…} } for alloy.
#pragma once

#include <optional>
#include <string>

#include "base/json/value.h"
#include "spec/objects/collector_bodies.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_layer(Validation& check, const LayerBody& layer);
void check_route(Validation& check, const RouteBody& route);

// The text of the output table's "plugin" entry; nothing when there is none or it is no string.
std::optional<std::string> route_output_plugin(const json::Value& output);

}  // namespace tav::spec
