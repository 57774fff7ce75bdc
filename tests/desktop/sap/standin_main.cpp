// The scripted SAP GUI session of the tests (sap_scenario.h) served from a process of its own, as
// SAP GUI serves the worker; with the argument "bench", the bench's session of 2,000 components.
// The stand-in entry stays registered in the running object table until the standard input
// closes. Exit status 2 when it cannot be registered.
#include <objbase.h>
#include <windows.h>

#include <string_view>

#include "sap_scenario.h"
#include "testing/win32/sap_standin.h"

int main(int argc, char** argv) {
  if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  int status = 0;
  {
    const bool bench = argc > 1 && std::string_view(argv[1]) == "bench";
    const auto entry =
        bench ? tav::desktop::testing::sap_bench_entry() : tav::desktop::testing::sap_scenario().entry;
    const tav::testing::win32::SapStandInRegistration registration(entry);
    if (registration.registered()) {
      HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
      char buffer[64];
      DWORD read = 0;
      while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      }
    } else {
      status = 2;
    }
  }
  ::CoUninitialize();
  return status;
}
