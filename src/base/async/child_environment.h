// What of this process's environment a child may see. The agent holds its runner token, the
// values of the secrets a run uses and the desktop user's password in variables of its own; none
// of them may reach a program it starts (the browser, the desktop worker, the usage worker, or
// whatever those start in turn). Every place that starts a child builds the child's environment
// through `inheritable_environment`; on Windows, through `environment_block`, which applies it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::async {

// Whether the variable `name` is withheld from children: TAVOLIN_AGENT_TOKEN,
// TAVOLIN_DESKTOP_PASSWORD and every TAVOLIN_SECRET_*. Letters compare without case, as Windows
// compares names (and a differently cased copy on Linux is withheld all the same).
bool is_withheld_from_children(std::string_view name);

// The "NAME=value" `entries` less those whose variable is withheld, in their order.
std::vector<std::string> inheritable_environment(std::vector<std::string> entries);

// The entries of this process's own environment that a child may inherit.
std::vector<std::string> own_inheritable_environment();

// The environment block that CreateProcessW takes (with CREATE_UNICODE_ENVIRONMENT) for the
// "NAME=value" `entries`: those a child may inherit, each in UTF-16 and ended by a NUL, sorted by name
// without case as Windows keeps a block, and one more NUL after the last (two NULs for no entry).
// Names compare by their UTF-16 code units, ASCII letters upper-cased (Windows upper-cases the
// others too, in names no child of ours is given); names that compare equal keep their order. None
// when an entry is no valid UTF-8 or holds a NUL.
std::optional<std::u16string> environment_block(std::vector<std::string> entries);

}  // namespace tav::async
