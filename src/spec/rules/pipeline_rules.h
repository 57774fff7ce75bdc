// The rules of Pipeline and Attachment documents, which publish inputs of a collector layer and
// attach agents to them.
//
//   Pipeline    at least one input ("pipeline.inputs"); each input, in name order at
//               "spec.inputs.<name>": a name of [a-z0-9_-]+ ("pipeline.input_name"), a source
//               sources.prometheus_remote_write[.<name>] ("pipeline.source"), a url beginning
//               http:// or https:// ("pipeline.url"), a user name ("pipeline.username").
//   Attachment  a pipeline and an input ("attachment.input"); no empty measurement
//               ("attachment.measurements"); only telegraf and alloy agents attach
//               ("attachment.agent_kind"), and only telegraf chooses measurements.
#pragma once

#include "spec/objects/pipeline.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_pipeline(Validation& check, const Pipeline& pipeline);
void check_attachment(Validation& check, const Attachment& attachment);

}  // namespace tav::spec
