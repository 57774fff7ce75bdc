// The rules of Layer documents, which configure an outside collector agent on the hosts they
// select: each instance in key order (its field "spec.instances.<key quoted>"): the key fits the
// agent ("spec.instance_key", instance_key.h); a settings instance is never raw
// ("spec.raw_settings"); a present elastic-agent input's options.type is a string
// ("elastic.input_type"). Then the template uses (layer_uses.h), then no empty tag key
// ("spec.invalid_tag").
#pragma once

#include "spec/objects/collector_bodies.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_layer(Validation& check, const LayerBody& layer);

}  // namespace tav::spec
