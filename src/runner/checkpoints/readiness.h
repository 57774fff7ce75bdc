// What a desktop action needs of its element before the runner acts on it: the `Need` that the
// worker's `ready` request waits for.
#pragma once

#include "desktop/protocol/query.h"
#include "desktop/protocol/request.h"

namespace tav::runner::checkpoints {

// The readiness `op` asks for: a single left click needs the element under the pointer where it is
// clicked, other clicks, hovers and drags need it under the pointer at all, a scroll under the
// wheel; fill and clear need an editable element; only hover and scroll accept a disabled one.
// Operations that are not element actions get what a generic action needs (enabled, pointer).
desktop::protocol::Need op_flags(const desktop::protocol::Op& op);

}  // namespace tav::runner::checkpoints
