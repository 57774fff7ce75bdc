// The floor of the start-up comparison: a C++ program that prints one line and exits, built with
// the project's flags.
#include <cstdio>

int main() {
  std::puts("empty 0");
  return 0;
}
