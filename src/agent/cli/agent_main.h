// The agent's asynchronous main: parse the command line, set up logging where the subcommand wants
// console output, run the one subcommand and end the process with its status.
#pragma once

#include "agent/cli/command_line.h"

namespace tav::async {
class Runtime;
}

namespace tav::agent::cli {

// The exit status of `command`, run on `runtime`, after the sweep of browser leftovers
// (`sweep_browser_leftovers`). Every failure is reported here, in the words of the subcommand,
// before the status is returned.
int run_agent_command(AgentCommand command, async::Runtime& runtime);

// The process entry: parses the command line, builds the runtime and ends the process with the
// subcommand's status (101 when the runtime cannot be built). Never returns.
[[noreturn]] void agent_main(int argc, char** argv);

}  // namespace tav::agent::cli
