/*
 * Builds the tree's JSON through the shared answer encoder, adding no rules here.
 */
#include "desktop/protocol/node.h"

#include "base/json/value.h"
#include "desktop/protocol/answer.h"

namespace tav::desktop::protocol {

json::Value node_to_json(const Node& node) { return encode_answer(node); }

}  // namespace tav::desktop::protocol
