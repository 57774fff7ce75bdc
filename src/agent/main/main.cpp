/*
 * Passes the process arguments unchanged to `agent_main`, which does the work.
 */
#include "agent/cli/agent_main.h"

int main(int argc, char** argv) { tav::agent::cli::agent_main(argc, argv); }
