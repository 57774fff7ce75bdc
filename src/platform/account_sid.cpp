// The SID rules that are the same on every system (the SIDs come from Windows tokens).
#include "platform/processes.h"

namespace tav::platform {

bool is_account_sid(const Sid& sid) {
  // Revision, sub-authority count, a 6-byte big-endian authority, then little-endian sub-authorities.
  constexpr std::size_t kFirstSubAuthority = 8;
  if (sid.size() < kFirstSubAuthority + 4 || sid[1] < 1) return false;
  const bool nt_authority =
      sid[2] == 0 && sid[3] == 0 && sid[4] == 0 && sid[5] == 0 && sid[6] == 0 && sid[7] == 5;
  const std::uint32_t first =
      sid[8] | (sid[9] << 8) | (sid[10] << 16) | (static_cast<std::uint32_t>(sid[11]) << 24);
  return nt_authority && first == 21;
}

}  // namespace tav::platform
