// Whether the key of a Layer's or Template's instance fits the collector agent it configures.
//
// A key is cut at every "." (empty parts count). alloy keys are component ids,
// "<namespace>.<type>.<label>" and more; for the other agents the first part is one of the agent's
// sections, in the order messages list them:
//
//   telegraf       inputs, outputs, processors, aggregators, secretstores, settings
//   elastic-agent  inputs, settings
//   vector         sources, transforms, sinks, enrichment_tables, settings
//   logstash       input, filter, output
//   tavolin-agent  none (it is configured by its own kinds, so every key fails)
//
// then "settings.<agent|global>[.<part>...]", "inputs.<id>" (elastic-agent) or
// "<section>.<plugin>[.<name>]".
#pragma once

#include <string_view>

#include "base/error.h"
#include "core/agent_kind.h"

namespace tav::spec {

// Succeeds when `key` fits `kind`; otherwise fails with the message of the rule it breaks, the key
// quoted:
//   "instance key <key>: alloy keys are component ids, <namespace>.<type>.<label> with a label of
//    [a-z_][a-z0-9_]*"
//   "instance key <key>: section must be one of <sections joined by ", ">"
//   "instance key <key>: settings keys are settings.<agent|global>[.<part>]"
//   "instance key <key>: elastic-agent inputs are inputs.<id>"
//   "instance key <key> must be <section>.<plugin>[.<name>]"
Result<void> check_instance_key(core::AgentKind kind, std::string_view key);

}  // namespace tav::spec
