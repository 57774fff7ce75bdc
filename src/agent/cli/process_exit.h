// Ending the process with a status.
//
// The agent ends through here rather than through `std::exit`, which would run static destructors
// while the runtime's threads may still use what they destroy. What the program wrote to standard
// output and standard error is flushed first, so a table printed just before the end is not lost.
#pragma once

namespace tav::agent::cli {

[[noreturn]] void process_exit(int status);

}  // namespace tav::agent::cli
