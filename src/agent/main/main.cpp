#include "agent/cli/agent_main.h"

int main(int argc, char** argv) { tav::agent::agent_main(argc, argv); }
