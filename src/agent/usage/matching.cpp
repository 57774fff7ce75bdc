#include "agent/usage/matching.h"

#include <array>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::agent::usage {
namespace {

bool has_white_space(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar c = text::decode_char(text, position);
    if (c.valid && text::is_white_space(c.value)) return true;
    position += c.length;
  }
  return false;
}

bool iequals_ascii(std::string_view left, std::string_view right) {
  return ascii_lower(left) == ascii_lower(right);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string domain_label(std::string_view entry) {
  std::string_view label = text::trim_white_space(entry);
  while (label.starts_with("*.")) label.remove_prefix(2);
  return ascii_lower(label);
}

Result<std::vector<DomainRule>> compile_domain_rules(const std::vector<std::string>& entries) {
  std::vector<DomainRule> rules;
  rules.reserve(entries.size());
  for (const std::string& entry : entries) {
    auto glob = core::compile_glob(ascii_lower(entry));
    if (!glob) return make_error("domain {}: {}", text::quoted(entry), glob.error().text());
    rules.push_back(DomainRule{std::move(glob).value(), domain_label(entry)});
  }
  return rules;
}

std::optional<std::string> host_of_address(std::string_view address) {
  std::string_view text = text::trim_white_space(address);
  if (text.empty() || has_white_space(text)) return std::nullopt;
  std::string_view rest;
  if (const std::size_t separator = text.find("://"); separator != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, separator);
    if (!iequals_ascii(scheme, "http") && !iequals_ascii(scheme, "https")) return std::nullopt;
    rest = text.substr(separator + 3);
  } else {
    if (text.find(':') != std::string_view::npos && text.find('/') == std::string_view::npos)
      return std::nullopt;
    rest = text;
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find(':'));
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  return ascii_lower(rest);
}

std::optional<std::string> match_domain(const std::vector<DomainRule>& rules, std::string_view host) {
  const std::string lower = ascii_lower(text::trim_white_space(host));
  for (const DomainRule& rule : rules) {
    if (core::glob_match(rule.glob, lower)) return rule.label;
  }
  return std::nullopt;
}

Result<ProductMatcher> compile_products(const std::vector<wire::UsageProduct>& products,
                                        wire::UnmappedPolicy unmapped) {
  ProductMatcher matcher;
  matcher.bucket = unmapped == wire::UnmappedPolicy::Bucket;
  matcher.products.reserve(products.size());
  for (const wire::UsageProduct& product : products) {
    TAV_TRY(std::vector<core::Glob> globs, wire::compile_product_patterns(product.name, product.match));
    matcher.products.push_back(ProductRule{product.name, std::move(globs)});
  }
  return matcher;
}

std::optional<std::string> product_for_app(const ProductMatcher& matcher, const AppIdentity& app) {
  if (app.exe == "applicationframehost.exe") return std::nullopt;
  const std::array<const std::optional<std::string>*, 4> texts = {&app.exe, &app.path, &app.package,
                                                                  &app.display_name};
  for (const ProductRule& product : matcher.products) {
    for (const core::Glob& glob : product.globs) {
      for (const auto* text : texts) {
        if (*text && core::glob_match(glob, **text)) return product.name;
      }
    }
  }
  const bool has_text = app.exe || app.path || app.package || app.display_name;
  if (matcher.bucket && has_text) return std::string("other");
  return std::nullopt;
}

std::optional<std::string> exe_in_bang_list(std::string_view text) {
  std::string_view rest = text;
  while (true) {
    const std::size_t bang = rest.find('!');
    const std::string_view piece = text::trim_white_space(rest.substr(0, bang));
    if (piece.size() >= 5) {
      std::string lower = ascii_lower(piece);
      if (lower.ends_with(".exe")) return lower;
    }
    if (bang == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(bang + 1);
  }
}

AppIdentity app_identity_from_srum(std::string_view app) {
  std::string_view t = app;
  while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  t = text::trim_white_space(t);
  AppIdentity identity;
  if (t.empty()) return identity;
  if (t.size() > 1 && t.starts_with("!!")) {
    identity.exe = exe_in_bang_list(t);
    return identity;
  }
  const std::string_view head = t.substr(0, t.find('!'));
  if (head.find('\\') != std::string_view::npos) {
    std::string path = ascii_lower(head);
    identity.exe = path.substr(path.rfind('\\') + 1);
    identity.path = std::move(path);
    return identity;
  }
  if (const std::size_t underscore = head.find('_');
      underscore != std::string_view::npos && underscore + 1 < head.size() && head[underscore + 1] >= '0' &&
      head[underscore + 1] <= '9') {
    identity.package = ascii_lower(head.substr(0, underscore));
    identity.exe = exe_in_bang_list(t);
    return identity;
  }
  identity.exe = exe_in_bang_list(t);
  if (!identity.exe) identity.exe = ascii_lower(head);
  return identity;
}

}  // namespace tav::agent::usage
