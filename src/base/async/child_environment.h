// What of this process's environment a child may see. The agent holds its runner token, the
// values of the secrets a run uses and the desktop user's password in variables of its own; none
// of them may reach a program it starts (the browser, the desktop worker, the usage worker, or
// whatever those start in turn). Every place that starts a child builds the child's environment
// through `inheritable_environment`.
#pragma once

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

}  // namespace tav::async
