// Linked into the test programs of the sanitizer build that run without leak checking (the list
// and the reasons are in cmake/TavHelpers.cmake, TAV_SUITES_WITHOUT_LEAK_CHECK).

// Read by AddressSanitizer at start; ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() {  // NOLINT(readability-identifier-naming)
  return "detect_leaks=0";
}
