// The access list of every private file on Windows, in the security descriptor language: protected
// (nothing inherited from the folder), full access for the system account, the Administrators
// group and the file's owner, and for nobody else.
#pragma once

namespace tav::platform {

inline constexpr const wchar_t* kPrivateFileAccess = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)";

}  // namespace tav::platform
