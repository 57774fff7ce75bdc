// Which allowlisted web domain a browser address belongs to, and which configured product an
// application belongs to. Pure rules, free of any system call, usable from any thread.
//
// All matching is ASCII-case-insensitive in effect: both sides are ASCII-lowercased before the
// case-sensitive glob match compares them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/wire/runner_config.h"
#include "base/error.h"
#include "core/glob.h"

namespace tav::agent::usage {

// One allowlist entry: a host matching `glob` is reported under `label`.
struct DomainRule {
  core::Glob glob;
  std::string label;
};

// The label of an allowlist entry: trimmed, every leading "*." removed, ASCII-lowercased. So
// "*.example.com" and "example.com" both report under "example.com".
std::string domain_label(std::string_view entry);

// The rules of `entries`, in order. Fails on the first entry that is not a glob with
// "domain <entry quoted>: <glob error>".
Result<std::vector<DomainRule>> compile_domain_rules(const std::vector<std::string>& entries);

// The lowercased host of an address as a browser's address box shows it, or none: texts with white
// space (a search phrase), schemes other than http and https, scheme-less texts holding ":" but no
// "/" (about:blank), and empty hosts have none.
std::optional<std::string> host_of_address(std::string_view address);

// The label of the first rule matching `host`, or none.
std::optional<std::string> match_domain(const std::vector<DomainRule>& rules, std::string_view host);

// An application as product matching sees it; each text already ASCII-lowercased by its builder.
struct AppIdentity {
  std::optional<std::string> exe;           // executable file name or app name
  std::optional<std::string> path;          // full path
  std::optional<std::string> package;       // package name of a packaged app
  std::optional<std::string> display_name;  // the name Windows shows for an installed application
  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

struct ProductRule {
  std::string name;
  std::vector<core::Glob> globs;
};

// The configured products, in configuration order, and whether unmatched applications count as
// "other".
struct ProductMatcher {
  std::vector<ProductRule> products;
  bool bucket = false;
};

// Compiles the products of a usage configuration. Patterns are ASCII-lowercased before compiling;
// the first that fails gives "product <name quoted>: pattern <pattern as written, quoted>: <glob
// error>".
Result<ProductMatcher> compile_products(const std::vector<wire::UsageProduct>& products,
                                        wire::UnmappedPolicy unmapped);

// The product of `app`: the first product (in order) with a glob matching one of its texts, else
// "other" under the bucket policy when the identity has any text, else none. The frame host of
// packaged apps ("applicationframehost.exe") belongs to no product at all.
std::optional<std::string> product_for_app(const ProductMatcher& matcher, const AppIdentity& app);

// The identity of an application text of the resource usage database: a device path of an
// executable gives `path` and `exe`, a package full name ("name_1.2.3.4_x64__publisher") gives
// `package` (and `exe` when a "!" list names one), a "!!" list gives the executable it names, and
// anything else its lowercased text as `exe`. Never sets `display_name`.
AppIdentity app_identity_from_srum(std::string_view app);

// The first piece of a "!" list that names an executable (at least 5 bytes, ending in ".exe" in
// any case), lowercased; none when no piece does.
std::optional<std::string> exe_in_bang_list(std::string_view text);

// ASCII lower case of `text`; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace tav::agent::usage
