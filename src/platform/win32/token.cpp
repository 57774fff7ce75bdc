#include "platform/win32/token.h"

#include <vector>

#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace tav::platform::win32 {
namespace {

// A token's information of `kind`, read into a buffer of its asked size rounded up to 8 bytes so
// that the structures in it are aligned.
Result<std::vector<std::uint64_t>> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return last_error();
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  if (!::GetTokenInformation(token, kind, buffer.data(), static_cast<DWORD>(buffer.size() * 8), &size))
    return last_error();
  return buffer;
}

}  // namespace

std::optional<Sid> token_user_sid(HANDLE token) {
  auto buffer = token_information(token, TokenUser);
  if (!buffer) return std::nullopt;
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.value().data())->User.Sid;
  if (!::IsValidSid(sid)) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return Sid(bytes, bytes + ::GetLengthSid(sid));
}

std::optional<Sid> process_user_sid(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  const UniqueHandle token(raw);
  return token_user_sid(token.get());
}

std::string sid_account_name(const Sid& sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  // The call takes the SID as writable memory but only reads it.
  Sid copy = sid;
  if (!::LookupAccountSidW(nullptr, copy.data(), name, &name_size, domain, &domain_size, &use)) {
    // A SID no account lookup knows (a deleted or remote account) is not shown as raw digits.
    return "another account";
  }
  return text::narrow(domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name));
}

Result<Sid> administrators_sid() {
  Sid sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(), &size)) return last_error();
  sid.resize(size);
  return sid;
}

Result<bool> token_is_admin(HANDLE token) {
  TOKEN_ELEVATION_TYPE elevation{};
  DWORD size = 0;
  if (::GetTokenInformation(token, TokenElevationType, &elevation, sizeof(elevation), &size) &&
      (elevation == TokenElevationTypeFull || elevation == TokenElevationTypeLimited)) {
    return true;
  }
  TAV_TRY(Sid admins, administrators_sid());
  TAV_TRY(const std::vector<std::uint64_t> buffer, token_information(token, TokenGroups));
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD index = 0; index < groups->GroupCount; ++index) {
    if (::EqualSid(groups->Groups[index].Sid, admins.data())) return true;
  }
  return false;
}

}  // namespace tav::platform::win32
