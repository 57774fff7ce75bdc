// The sanitizer build's options for the agent's test program: leak checking off. Its service and
// case tests stop their runtime with tasks still suspended (the agent client with its TLS context
// among them), and the frames of those tasks, with what they hold, are then reported as leaked.
// The other test programs run with leak checking on.

// Read by AddressSanitizer at start; ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() {  // NOLINT(readability-identifier-naming)
  return "detect_leaks=0";
}
