// What a Windows access token says about its user: the user's SID, the account's name, and whether
// the account is an administrator. The session's desktop user, the installer's logon check, the
// process table and the loopback peer check all read tokens through these.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "base/error.h"
#include "platform/processes.h"

namespace tav::platform::win32 {

// The user SID of `token`; none when it cannot be read.
std::optional<Sid> token_user_sid(HANDLE token);

// The user SID of the token of `process` (opened with at least PROCESS_QUERY_LIMITED_INFORMATION).
std::optional<Sid> process_user_sid(HANDLE process);

// The account of `sid` as "<domain>\<name>" (the name alone without a domain); "another account"
// when no lookup knows it.
std::string sid_account_name(const Sid& sid);

// The Administrators group (S-1-5-32-544).
Result<Sid> administrators_sid();

// Whether the token belongs to an administrator, elevated or filtered: a split token (elevation type
// full or limited) is one, and so is a token whose groups hold the Administrators group, also as a
// deny-only entry, which the filtered token of an administrator under UAC carries.
Result<bool> token_is_admin(HANDLE token);

}  // namespace tav::platform::win32
