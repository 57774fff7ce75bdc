#include "platform/desktop_platform.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::platform {
namespace {

bool same_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

struct AccountParts {
  std::string_view domain;
  std::string_view user;
};

AccountParts split_account(std::string_view account) {
  if (const auto slash = account.find('\\'); slash != std::string_view::npos) {
    return {account.substr(0, slash), account.substr(slash + 1)};
  }
  // The principal form "user@corp.example": the domain is the first label after the "@".
  if (const auto at = account.find('@'); at != std::string_view::npos) {
    const std::string_view domain = account.substr(at + 1);
    return {domain.substr(0, domain.find('.')), account.substr(0, at)};
  }
  return {{}, account};
}

}  // namespace

bool user_names_match(std::string_view wanted, std::string_view session_user) {
  const AccountParts want = split_account(wanted);
  const AccountParts have = split_account(session_user);
  if (!same_ignoring_ascii_case(want.user, have.user)) return false;
  return want.domain.empty() || have.domain.empty() || want.domain == "." ||
         same_ignoring_ascii_case(want.domain, have.domain);
}

std::optional<SignedInSession> find_user_session(DesktopPlatform& platform, std::string_view user) {
  std::optional<SignedInSession> first;
  for (SignedInSession& session : platform.list_sessions()) {
    if (!user_names_match(user, session.user)) continue;
    if (session.connection == SessionConnection::Active) return session;
    if (!first) first = std::move(session);
  }
  return first;
}

std::optional<SignedInSession> find_disconnected_session(DesktopPlatform& platform, std::string_view user) {
  for (SignedInSession& session : platform.list_sessions()) {
    if (session.connection == SessionConnection::Disconnected && user_names_match(user, session.user)) {
      return session;
    }
  }
  return std::nullopt;
}

std::string tscon_failure_text(std::uint32_t session, std::uint32_t exit_code, std::string_view out,
                               std::string_view err) {
  std::string detail;
  for (const std::string_view said : {err, out}) {
    detail = std::string(text::trim_white_space(text::to_valid_utf8(said)));
    if (!detail.empty()) break;
  }
  if (detail.empty()) {
    detail = (exit_code & 0x8000'0000U) != 0 ? fmt::format("exit status exit code: {:#x}", exit_code)
                                             : fmt::format("exit status exit code: {}", exit_code);
  }
  return fmt::format("tscon {} /dest:console failed: {}", session, detail);
}

std::string_view session_connection_name(SessionConnection connection) {
  switch (connection) {
    case SessionConnection::Active:
      return "Active";
    case SessionConnection::Disconnected:
      return "Disconnected";
    case SessionConnection::Other:
      return "Other";
  }
  return "Other";
}

}  // namespace tav::platform
