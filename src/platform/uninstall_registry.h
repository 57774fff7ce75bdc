// The uninstall entries of the Windows registry: the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall in the 64-bit and the
// 32-bit view, as the installed-applications scan reads them.
//
// `system_uninstall_registry()` gives the system's: on this system no view opens. `FakeUninstallRegistry`
// (tests/platform/fakes/fake_usage_sources.h) holds scripted entries for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace tav::platform {

// An opened Uninstall key; closing it is the registry's business (`close`).
struct UninstallKey {
  std::uint64_t handle = 0;
};

class UninstallRegistry {
 public:
  virtual ~UninstallRegistry() = default;

  // Opens the Uninstall key of `view` for reading; none when it cannot be opened.
  virtual std::optional<UninstallKey> open(RegistryView view) = 0;

  // The name of the subkey at `index` (a name buffer of 260 UTF-16 units); none when the
  // enumeration fails there, which includes the end of the list.
  virtual std::optional<std::string> subkey(UninstallKey key, std::uint32_t index) = 0;

  // A string value (REG_SZ, or REG_EXPAND_SZ with its references expanded) of at most 2048 bytes
  // with its NUL, without the NUL and trimmed of white space; empty when it is missing, of another
  // type, longer, or unreadable.
  virtual std::string text(UninstallKey key, const std::string& subkey, const std::string& value) = 0;

  // A REG_DWORD value; none when it is missing, of another type or unreadable.
  virtual std::optional<std::uint32_t> number(UninstallKey key, const std::string& subkey,
                                              const std::string& value) = 0;

  virtual void close(UninstallKey key) = 0;
};

std::shared_ptr<UninstallRegistry> system_uninstall_registry();

}  // namespace tav::platform
