/*
 * Installs the running program as a Windows service, or upgrades an installed one in place. The
 * prompt's rights, the options and the desktop account are checked before anything changes. Then
 * the old service is stopped, the executable copied, the data directory protected and filled,
 * autologon set where asked for, and the service registered and started last. What each finished
 * step changed goes into one InstallProgress, which adds it to the error of a later step. Nothing
 * is rolled back, so each step has to cope with what an earlier install left behind.
 */
#include "agent/service_host/install.h"

#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/config/effective_config.h"
#include "agent/config/file_read.h"
#include "base/fd.h"
#include "base/path_text.h"
#include "base/text/split.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/private_file.h"
#include "spec/canonical/toml_text.h"

namespace tav::agent::service_host {

namespace fs = std::filesystem;

namespace {

// 40 attempts with 39 pauses of 250 ms between them: the copy waits just under ten seconds in all
// for the old executable to be let go.
constexpr int kCopyAttempts = 40;
constexpr auto kCopyRetryPause = std::chrono::milliseconds(250);
// 60 queries with a pause of 500 ms after each: about 30 seconds for the service to stop.
constexpr int kStopQueries = 60;
constexpr auto kStopQueryPause = std::chrono::milliseconds(500);
constexpr std::string_view kWinlogonPassword = "DefaultPassword";

// What install has changed so far, so that a failure can say what stays done.
class InstallProgress {
 public:
  void done(std::string what) { done_.push_back(std::move(what)); }

  // The failure of a step, with what the steps before it changed (nothing is rolled back).
  Error fail(const Error& error) const {
    // With nothing changed yet there is nothing to tell, and the error goes back as it is.
    if (done_.empty()) return error;
    std::string list;
    // The separator goes in only once the list has text: "created A" and "copied B" become
    // "created A; copied B".
    for (const std::string& item : done_) list += fmt::format("{}{}", list.empty() ? "" : "; ", item);
    return make_error("{} (already done, and kept: {}; install again completes the work)", error.text(),
                      list);
  }

 private:
  std::vector<std::string> done_;
};

std::string install_path_text(const fs::path& path) { return path_to_utf8(path); }

// The executable's path as one argument of a Windows command line: in double quotes, with the
// backslashes before a quote (and at the end) doubled.
std::string quote_command_argument(std::string_view argument) {
  std::string quoted = "\"";
  // Backslashes are held back until the next character shows what they stand before, since only
  // those in front of a quote are doubled. Those in front of any other character go out unchanged,
  // so C:\x stays C:\x.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One more than double, because the quote itself needs a backslash too: one backslash and a
    // quote become three backslashes and a quote.
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Backslashes at the end stand before the closing quote: left single, the last one would escape
  // it, and the argument would run on into the text that follows.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

platform::ServiceConfig service_record(const fs::path& installed) {
  platform::ServiceConfig record;
  record.name = std::string(kServiceName);
  record.display_name = std::string(kServiceDisplayName);
  // The path is quoted because a directory such as "Program Files" has a space, at which an
  // unquoted command line could be split. The word "service" stays outside the quotes, as an
  // argument of its own.
  record.command_line = quote_command_argument(install_path_text(installed)) + " service";
  return record;
}

// The desktop user as the checks found them.
struct DesktopAccount {
  std::string account;  // after the last backslash
  std::string domain;   // from the lookup
  // Set only with autologon; configure_autologon reads it without a check.
  std::optional<std::string> password;

  std::string qualified() const { return fmt::format("{}\\{}", domain, account); }
};

// Returns an empty optional when no desktop user is asked for. It changes nothing on the machine,
// so install_service runs it first and a wrong account or password stops the install before any
// step is done.
Result<std::optional<DesktopAccount>> check_desktop_user(const InstallOptions& options,
                                                         platform::Machine& machine) {
  if (!options.desktop_user) return std::optional<DesktopAccount>();
  const std::string& user = *options.desktop_user;
  auto domain = machine.lookup_account_domain(user);
  if (!domain) return make_error("account {}: {}", user, domain.error().text());
  DesktopAccount desktop;
  // The user may come with or without a domain: "CORP\anna" and "anna" both give the account
  // "anna". The domain is taken from the lookup in both cases, not from the text before the
  // backslash.
  const auto slash = user.rfind('\\');
  desktop.account = slash == std::string::npos ? user : user.substr(slash + 1);
  desktop.domain = std::move(domain).value();

  bool admin = false;
  if (options.autologon) {
    auto from_environment = machine.environment("TAVOLIN_DESKTOP_PASSWORD");
    // A variable that is not valid UTF-8 counts as not set, and the password is asked for instead.
    if (from_environment && text::is_valid_utf8(*from_environment)) {
      desktop.password = std::move(*from_environment);
    } else {
      auto typed =
          machine.read_secret_line(fmt::format("Password of {} (for its autologon): ", desktop.qualified()));
      if (!typed) return typed.error().with_context(fmt::format("the password of {}", desktop.qualified()));
      desktop.password = std::move(typed).value();
    }
    // A trial logon proves the password now; a wrong one would otherwise show only at the next
    // boot. Its token also answers whether the account is an administrator. Without autologon
    // there is no password, so the other branch asks by the account's name.
    auto token = machine.logon_interactive(desktop.account, desktop.domain, *desktop.password);
    if (!token) return make_error("logging {} on failed: {}", desktop.qualified(), token.error().text());
    auto groups = token.value()->is_admin();
    if (!groups) return groups.error().with_context(fmt::format("the groups of {}", desktop.qualified()));
    admin = groups.value();
  } else {
    auto groups = machine.user_is_admin(user);
    if (!groups) return make_error("the groups of {}: {}", user, groups.error().text());
    admin = groups.value();
  }
  if (admin) {
    if (!options.allow_admin_desktop_user) {
      return make_error(
          "{} is an administrator: desktop tests need an account without administrator rights, since code on "
          "its desktop could elevate and read the runner's token (--allow-admin-desktop-user accepts it on "
          "development machines, and the runner then receives no secret values)",
          desktop.qualified());
    }
    machine.write_err(fmt::format(
        "{} is an administrator (--allow-admin-desktop-user): this runner receives no secret values\n",
        desktop.qualified()));
  }
  return std::optional<DesktopAccount>(std::move(desktop));
}

// True when it made a directory, false when the path was there already, so that the progress lists
// only what this run created.
Result<bool> make_directories(const fs::path& path) {
  std::error_code error;
  const bool created = fs::create_directories(path, error);
  if (error) return make_error("{}: {}", install_path_text(path), os_error_text(error));
  return created;
}

// Copies the running executable over the installed one, retrying while the old one is still held
// (a stopping service's process lets it go a moment after it reports stopped). The copy goes to a
// file beside it that then replaces it: an upgrade that fails half-way keeps the old executable
// whole, and the Windows standard library's copy_file refuses to overwrite any existing file
// ("File exists", as it takes every two files there for one).
Result<bool> copy_executable(const fs::path& installed, platform::Machine& machine,
                             const time::Clock& clock) {
  auto found = machine.current_executable();
  if (!found) return found.error().with_context("the path of this program");
  const fs::path running = std::move(found).value();
  // Install was started from the installed executable itself: there is nothing to copy, and the
  // false keeps the copy out of the progress.
  if (same_file(running, installed)) return false;
  fs::path copied = installed;
  // In the same directory as the target, so the rename stays on one volume and replaces the file
  // in one step.
  copied += ".new";
  std::error_code error;
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    error.clear();
    // A copy left by an earlier attempt or run goes first, since copy_file would refuse to
    // overwrite it; a missing one is no error here. Each following step runs only if the one
    // before it worked, and a retry starts again from here.
    fs::remove(copied, error);
    if (!error) fs::copy_file(running, copied, error);
    if (!error) fs::rename(copied, installed, error);
    if (!error) return true;
    if (attempt < kCopyAttempts) time::sleep_thread_for(clock, kCopyRetryPause);
  }
  // A code of its own: the clean-up must not overwrite the error of the last attempt, which is
  // reported below.
  std::error_code ignored;
  fs::remove(copied, ignored);
  return make_error("copying to {}: {}", install_path_text(installed), os_error_text(error));
}

// The token from the file (trimmed), else TAVOLIN_ENROLLMENT_TOKEN (unchanged), else typed.
Result<std::string> enrollment_token(const InstallOptions& options, platform::Machine& machine) {
  std::string token;
  if (options.enrollment_token_file) {
    const fs::path& file = *options.enrollment_token_file;
    auto read = config::read_whole_file(file, kMaxTokenFileBytes, config::IfMissing::Fail);
    if (!read) return make_error("{}: {}", install_path_text(file), read.error().text());
    // IfMissing::Fail turns a missing file into an error above, so the content is there to be
    // read.
    const std::string& bytes = *read.value();
    if (!text::is_valid_utf8(bytes))
      return make_error("{}: {}", install_path_text(file), config::kNotUtf8Text);
    // A token file often ends with a line break, which must not become part of the token.
    token = std::string(text::trim_white_space(bytes));
  } else if (auto from_environment = machine.environment("TAVOLIN_ENROLLMENT_TOKEN");
             from_environment && text::is_valid_utf8(*from_environment)) {
    token = std::move(*from_environment);
  } else {
    auto typed = machine.read_secret_line(fmt::format("Enrollment token ({}…): ", kInstallTokenPrefix));
    if (!typed) return typed.error().with_context("the enrollment token");
    token = std::move(typed).value();
  }
  // Checked for all three sources, so that a wrong kind of token or an empty line is refused
  // before it is written to the data directory.
  if (token.size() < kInstallTokenPrefix.size() || !token.starts_with(kInstallTokenPrefix)) {
    return make_error("an enrollment token starts with {}", kInstallTokenPrefix);
  }
  return token;
}

Result<void> write_install_file(const fs::path& path, std::string_view bytes) {
  auto written = platform::write_private_file(path, bytes);
  if (!written) return make_error("{}: {}", install_path_text(path), written.error().text());
  return ok();
}

// Needs a desktop account with its password set, as check_desktop_user returns it with autologon.
// Each change is noted as soon as it is made, so a failure between two registry values tells
// exactly which ones are set.
Result<void> configure_autologon(const DesktopAccount& desktop, platform::Machine& machine,
                                 InstallProgress& progress) {
  const fs::path marker = machine.data_dir() / kAutologonMarkerName;
  // Written before the secret and the Winlogon values, so it is on disk even if one of the later
  // steps fails.
  TAV_TRY(write_install_file(marker, desktop.qualified() + "\n"));
  progress.done(fmt::format("wrote {}", install_path_text(marker)));
  TAV_TRY(machine.store_autologon_secret(*desktop.password));
  progress.done("stored the desktop user's password as the LSA secret DefaultPassword");
  // A plain-text password left by an earlier autologon set-up would be read before the secret.
  if (machine.delete_winlogon_value(kWinlogonPassword)) progress.done("removed the Winlogon DefaultPassword");
  TAV_TRY(set_winlogon_value(machine, "DefaultUserName", desktop.account));
  progress.done("set Winlogon DefaultUserName");
  TAV_TRY(set_winlogon_value(machine, "DefaultDomainName", desktop.domain));
  progress.done("set Winlogon DefaultDomainName");
  // The value that switches autologon on comes last, once the secret, the user and the domain it
  // relies on are in place.
  TAV_TRY(set_winlogon_value(machine, "AutoAdminLogon", "1"));
  progress.done("set Winlogon AutoAdminLogon");
  machine.write_err(fmt::format("autologon: {} is logged on at boot (the password is an LSA secret)\n",
                                desktop.qualified()));
  return ok();
}

// Takes over the handle of the service that install_service found and stopped, or null when it
// opened none. Either way the rest is the same: description, recovery actions, start. An upgrade
// thus gets the current command line and settings too.
Result<void> set_up_service(std::unique_ptr<platform::ServiceHandle> existing,
                            platform::ServiceManager& manager, const fs::path& installed,
                            platform::Machine& machine, InstallProgress& progress) {
  const platform::ServiceConfig record = service_record(installed);
  std::unique_ptr<platform::ServiceHandle> service = std::move(existing);
  if (service) {
    if (auto changed = service->change_config(record); !changed) {
      return changed.error().with_context(fmt::format("reconfiguring the service {}", kServiceName));
    }
    progress.done(fmt::format("reconfigured the service {}", kServiceName));
  } else {
    auto created = manager.create_service(record, kInstallServiceAccess);
    if (!created) return created.error().with_context(fmt::format("creating the service {}", kServiceName));
    service = std::move(created).value();
    progress.done(fmt::format("created the service {}", kServiceName));
  }
  if (auto described = service->set_description(kServiceDescription); !described) {
    return described.error().with_context(fmt::format("describing the service {}", kServiceName));
  }
  progress.done("described it");
  // Restarts after 10, 30 and 60 seconds for the first, second and third failure; the reset period
  // of 86400 seconds is one day.
  const platform::ServiceRecovery recovery{
      .restart_delays = {std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(60)},
      .reset_period = std::chrono::seconds(86400)};
  if (auto set = service->set_recovery(recovery); !set) {
    return set.error().with_context(fmt::format("the recovery actions of {}", kServiceName));
  }
  // Without this setting Windows applies the recovery actions only to a crash, not to a service
  // that stops by itself and reports an error. The result has three cases: an error fails the
  // install, false means that the manager does not support the setting, true that it is set.
  auto on_error_exits = service->set_recovery_on_error_exit(true);
  if (!on_error_exits) {
    return on_error_exits.error().with_context(fmt::format("the recovery actions of {}", kServiceName));
  }
  progress.done("set its recovery actions");
  // A manager that does not know the setting at all cannot be told otherwise; the service still
  // restarts after a crash, which beats leaving it installed but stopped.
  if (!on_error_exits.value()) {
    machine.write_err(
        fmt::format("warning: this service control manager does not apply the recovery actions "
                    "of {} to error exits, only to crashes\n",
                    kServiceName));
  }
  // Started only when the record is complete, so that the first run already has its recovery
  // actions.
  if (auto started = service->start(); !started) {
    return started.error().with_context(fmt::format("starting the service {}", kServiceName));
  }
  return ok();
}

}  // namespace

fs::path install_dir(platform::Machine& machine) { return machine.program_files_dir() / "Tavolin"; }

// Compares the resolved paths, so links and ".." do not matter. A path that cannot be resolved
// gives false, as the installed executable does before the first install.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const fs::path first = fs::canonical(a, error);
  if (error) return false;
  const fs::path second = fs::canonical(b, error);
  if (error) return false;
  return std::equal(first.begin(), first.end(), second.begin(), second.end());
}

// An ok does not prove that the service has stopped: it is also returned when a later query fails
// or the queries run out. The executable may then still be held for a while, which copy_executable
// meets with retries of its own.
Result<void> stop_and_wait(platform::ServiceHandle& service, const time::Clock& clock,
                           const std::function<void()>& before_stop) {
  // The only way to fail, and it comes before any stop is sent.
  TAV_TRY(const platform::ServiceState state, service.query_state());
  if (state == platform::ServiceState::Stopped) return ok();
  // Called at most once, and not for a service that was already stopped, so the caller can tell
  // from it whether a stop was sent. An empty function is allowed.
  if (before_stop) before_stop();
  // A stop that cannot be sent may still be under way; the queries below tell.
  (void)service.send_control(platform::kControlStop);
  for (int query = 0; query < kStopQueries; ++query) {
    auto now = service.query_state();
    if (!now || now.value() == platform::ServiceState::Stopped) return ok();
    time::sleep_thread_for(clock, kStopQueryPause);
  }
  return ok();
}

Result<void> set_winlogon_value(platform::Machine& machine, std::string_view name, std::string_view text) {
  auto set = machine.set_winlogon_value(name, text);
  if (!set) return make_error("registry {}: {}", name, set.error().text());
  return ok();
}

// Builds the text without writing it. It fails only for a desktop user with no apps listed.
// Settings that are not asked for are left out rather than written as false.
Result<std::string> agent_toml_text(const InstallOptions& options, const fs::path& token_file) {
  std::vector<std::string> lines;
  lines.emplace_back("# Tavolin Agent (docs/operations.md §11); written by tavolin-agent install.");
  lines.push_back("server_url = " + spec::quote_basic_string(options.server_url));
  // In a TOML basic string a backslash starts an escape, so Windows paths must go through the
  // quoting, here and in the lines below.
  lines.push_back("enrollment_token_file = " + spec::quote_basic_string(install_path_text(token_file)));
  // Holds pointers to the optionals in the options, so nothing is copied; in the loop the first
  // star gives the optional and the second the path in it.
  const std::pair<std::string_view, const std::optional<fs::path>*> tls_files[] = {
      {"ca_cert", &options.ca_cert},
      {"client_cert", &options.client_cert},
      {"client_key", &options.client_key}};
  for (const auto& [key, path] : tls_files) {
    if (*path)
      lines.push_back(fmt::format("{} = {}", key, spec::quote_basic_string(install_path_text(**path))));
  }
  if (options.explore) lines.emplace_back("explore = true");
  if (options.no_live_view) {
    lines.emplace_back("# Nobody sees this runner's screens live (docs/tests.md §7.1).");
    lines.emplace_back("live_view = false");
  }
  // The desktop settings count only together with a desktop user: without one, the listed apps,
  // allow_admin_desktop_user and explore_desktop are not written.
  if (options.desktop_user) {
    std::string apps;
    const std::string listed = options.desktop_apps.value_or("");
    // Pieces are trimmed and empty ones dropped: "a.exe, ,b.exe" gives ["a.exe", "b.exe"], while
    // "," gives no app at all and is refused below like a missing list. A "*" goes through as an
    // ordinary piece.
    for (const std::string_view app : text::split_trimmed(listed, ',', text::EmptyPieces::Drop)) {
      apps += fmt::format("{}{}", apps.empty() ? "" : ", ", spec::quote_basic_string(app));
    }
    if (apps.empty()) {
      return Error(
          "--desktop-user needs --desktop-apps: the apps desktop tests may start (`tavolin-agent desktop "
          "apps`), "
          "or \"*\"");
    }
    lines.push_back("desktop_user = " + spec::quote_basic_string(*options.desktop_user));
    lines.push_back("desktop_apps = [" + apps + "]");
    if (options.allow_admin_desktop_user) {
      lines.emplace_back("# An administrator's desktop: this runner receives no secret values.");
      lines.emplace_back("allow_admin_desktop_user = true");
    }
    if (options.explore_desktop) {
      lines.emplace_back(
          "# Explores desktop apps: an untrusted desktop, which runs no desktop tests with secrets.");
      lines.emplace_back("explore_desktop = true");
    }
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

Result<void> install_service(const InstallOptions& options, platform::Machine& machine,
                             const time::Clock& clock) {
  // A failed query of the rights counts as not elevated: the steps below need an administrator.
  auto elevated = machine.process_is_elevated();
  if (!elevated || !elevated.value())
    return Error("run install from an elevated prompt (Run as administrator)");
  if (!options.server_url.starts_with("https://") && !options.server_url.starts_with("http://")) {
    return Error("--server-url must be an http(s) URL");
  }
  // Ensures that the desktop account and its password are there when configure_autologon is called
  // further down.
  if (options.autologon && !options.desktop_user) return Error("--autologon logs on the --desktop-user");
  TAV_TRY(const std::optional<DesktopAccount> desktop, check_desktop_user(options, machine));

  InstallProgress progress;
  auto connected =
      machine.connect_service_manager(platform::kManagerConnect | platform::kManagerCreateService);
  if (!connected) return connected.error().with_context("the service control manager");
  const std::unique_ptr<platform::ServiceManager> manager = std::move(connected).value();

  std::unique_ptr<platform::ServiceHandle> existing;
  // A service that cannot be opened is taken as not installed: the handle stays null, and
  // set_up_service creates the service.
  if (auto opened = manager->open_service(kServiceName, kInstallServiceAccess)) {
    existing = std::move(opened).value();
    bool stop_sent = false;
    auto stopped = stop_and_wait(*existing, clock, [&] {
      machine.write_err(fmt::format("stopping {}…\n", kServiceName));
      stop_sent = true;
    });
    // Needs no list of finished steps, since stop_and_wait fails only before it sends a stop. From
    // the directories on, failures go through the progress.
    if (!stopped)
      return stopped.error().with_context(fmt::format("the state of the service {}", kServiceName));
    if (stop_sent) progress.done(fmt::format("stopped the service {}", kServiceName));
  }

  const fs::path directory = install_dir(machine);
  const fs::path installed = directory / kInstalledExecutableName;
  auto made = make_directories(directory);
  if (!made) return progress.fail(made.error());
  if (made.value()) progress.done(fmt::format("created {}", install_path_text(directory)));
  auto copied = copy_executable(installed, machine, clock);
  if (!copied) return progress.fail(copied.error());
  if (copied.value()) progress.done(fmt::format("copied the executable to {}", install_path_text(installed)));

  const fs::path data = machine.data_dir();
  auto made_data = make_directories(data);
  if (!made_data) return progress.fail(made_data.error());
  if (made_data.value()) progress.done(fmt::format("created {}", install_path_text(data)));
  // Done before the token, the configuration and the autologon marker are written into the
  // directory. One that was there already is protected again.
  if (auto protect = machine.protect_directory(data, kDataDirDescriptor); !protect) {
    return progress.fail(protect.error());
  }
  progress.done(fmt::format("protected {}", install_path_text(data)));

  const fs::path token_file = data / kTokenFileName;
  std::error_code state_error;
  // A runner with a stored enrolment needs no new token, so an upgrade does not ask for one.
  if (!fs::exists(data / kStateFileName, state_error)) {
    auto token = enrollment_token(options, machine);
    if (!token) return progress.fail(token.error());
    if (auto written = write_install_file(token_file, token.value()); !written)
      return progress.fail(written.error());
    progress.done(fmt::format("wrote {}", install_path_text(token_file)));
  }

  const fs::path config_file = data / kConfigFileName;
  std::error_code config_error;
  // An existing configuration is kept on an upgrade, so options given this time, such as the
  // server URL or the desktop apps, reach the file only with --force.
  if (fs::exists(config_file, config_error) && !options.force) {
    machine.write_err(fmt::format("keeping {} (--force replaces it)\n", install_path_text(config_file)));
  } else {
    auto text = agent_toml_text(options, token_file);
    if (!text) return progress.fail(text.error());
    if (auto written = write_install_file(config_file, text.value()); !written) {
      return progress.fail(written.error());
    }
    progress.done(fmt::format("wrote {}", install_path_text(config_file)));
    config::ConfigContext context{
        .default_config_path = config_file,
        .data_dir = data,
        .environment = [&machine](std::string_view name) { return machine.environment(name); }};
    // Reads the new file back at once, so that a setting the agent would not accept fails the
    // install here, before autologon is set and the service is started.
    if (auto loaded = config::load_config(config_file, context); !loaded)
      return progress.fail(loaded.error());
  }

  if (options.autologon) {
    if (auto set = configure_autologon(*desktop, machine, progress); !set) return progress.fail(set.error());
  }

  // The handle opened at the start is used up here; the manager must outlive this call, as it
  // creates the service when there is none.
  if (auto set_up = set_up_service(std::move(existing), *manager, installed, machine, progress); !set_up) {
    return progress.fail(set_up.error());
  }

  machine.write_out(
      fmt::format("installed {} as the service {}\n", install_path_text(installed), kServiceName));
  machine.write_out(
      fmt::format("config and state: {} (SYSTEM and Administrators only)\n", install_path_text(data)));
  machine.write_out(fmt::format("logs: {}\n", install_path_text(data / "logs" / "agent.log")));
  // Without autologon nobody is logged on at boot by this install, so the user is told what
  // desktop tests wait for.
  if (options.desktop_user && !options.autologon) {
    machine.write_out(
        fmt::format("desktop tests run while {} is logged on at the console (or use --autologon)\n",
                    *options.desktop_user));
  }
  return ok();
}

}  // namespace tav::agent::service_host
