// Whether a test runs in an environment: the `environments` of a Test are name patterns in which
// "*" stands for any run of characters (the empty run included); there is no escape for "*", and
// every other character stands for itself, compared byte for byte.
#pragma once

#include <string_view>

#include "spec/objects/test.h"

namespace tav::spec {

// True when `name` matches `pattern`. Without a star the two must be equal. Otherwise the name
// begins with the text before the first star and ends with the text after the last one, without
// the two overlapping (ab*ba does not match aba), and the texts between stars occur in between in
// their order, each taken at its leftmost place after the previous one.
bool name_pattern_matches(std::string_view pattern, std::string_view name);

// True when the test's `environments` list is empty or one of its patterns matches `environment`.
bool test_allows_environment(const Test& test, std::string_view environment);

}  // namespace tav::spec
