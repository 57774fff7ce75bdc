// The basic URL parser: a state machine over the bytes of the cleaned-up input.
//
// Every delimiter the parser looks at is ASCII, and every byte of a non-ASCII character is
// percent-encoded wherever it lands, so walking UTF-8 bytes gives the same result as walking code
// points. Invalid UTF-8 is replaced by U+FFFD first, as decoding the input would.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/utf8.h"
#include "base/url/internal/host.h"
#include "base/url/internal/percent_encoding.h"
#include "base/url/internal/url.h"
#include "base/url/url.h"

namespace tav::url {
namespace internal {
namespace {

// Input and serialization sizes are kept below 4 GB, as offsets into a URL are 32-bit elsewhere.
constexpr std::size_t kMaxUrlBytes = std::numeric_limits<std::uint32_t>::max();

// Lies outside 0 to 255, the range of input bytes after the cast in run(), so no byte can be taken
// for the end.
constexpr int kEof = -1;

// The handler of the current state decides what the current byte means and which state comes next.
// The order of the values carries no meaning.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// "file" counts as special whatever default_port says of it. Other schemes are special when they
// have a default port.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// The cast keeps bytes from 0x80 up, negative where char is signed, from being stripped as
// controls.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The input without leading and trailing C0 controls and spaces and without any tab or newline,
// with invalid UTF-8 replaced.
std::string clean_input(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  // Checked after tabs and newlines are gone, because dropping one can join the bytes on its two
  // sides into a valid character.
  if (text::is_valid_utf8(cleaned)) return cleaned;
  return text::to_valid_utf8(cleaned);
}

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// The form that on_path stores, having turned "C|" into "C:". Paths already parsed are tested for
// this form.
bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The letter must be a whole segment: "C:" and "C:/x" match, while "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char next = text[2];
  return next == '/' || next == '\\' || next == '?' || next == '#';
}

// `lower` must already be in lower case, as only `text` is folded.
bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t idx = 0; idx < text.size(); ++idx) {
    if (ascii_lower(static_cast<unsigned char>(text[idx])) != lower[idx]) return false;
  }
  return true;
}

// The path keeps "%2e" undecoded, so the escaped spelling of a dot has to be recognised here in
// either case.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ascii_case_insensitive(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") || equals_ascii_case_insensitive(segment, "%2e%2e");
}

// The segments of a serialized, non-opaque path ("" has none, "/" has one empty segment).
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  // Skips the leading slash, so "/a/b" gives "a" and "b", and "/a/" gives "a" and "". finish()
  // joins segments in the reverse way.
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

// Runs the state machine once over one input. Members mirror the URL record being built.
class UrlParser {
 public:
  // Takes over the cleaned input but merely points to `base`, which must stay alive until run()
  // returns. One parser serves one run, since finish() moves the members out.
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Feeds the bytes to the current state one at a time, then the end marker. The first failure
  // ends the run.
  Result<Url> run() {
    for (;; ++pos_) {
      const int c = pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_]) : kEof;
      TAV_TRY(step(c));
      if (c == kEof && !reprocess_) break;
      // A state that hands its code point to the next state stays on it.
      if (reprocess_) {
        reprocess_ = false;
        // Cancels the loop's ++pos_. At position 0 the unsigned value wraps round and the
        // increment brings it back to 0.
        --pos_;
      }
    }
    return finish();
  }

 private:
  Result<void> step(int c) {
    switch (state_) {
      case State::SchemeStart:
        on_scheme_start(c);
        return ok();
      case State::Scheme:
        on_scheme(c);
        return ok();
      case State::NoScheme:
        return on_no_scheme(c);
      case State::SpecialRelativeOrAuthority:
        on_special_relative_or_authority(c);
        return ok();
      case State::PathOrAuthority:
        on_path_or_authority(c);
        return ok();
      case State::Relative:
        on_relative(c);
        return ok();
      case State::RelativeSlash:
        on_relative_slash(c);
        return ok();
      case State::SpecialAuthoritySlashes:
        on_special_authority_slashes(c);
        return ok();
      case State::SpecialAuthorityIgnoreSlashes:
        on_special_authority_ignore_slashes(c);
        return ok();
      case State::Authority:
        return on_authority(c);
      case State::Host:
        return on_host(c);
      case State::Port:
        return on_port(c);
      case State::File:
        on_file(c);
        return ok();
      case State::FileSlash:
        on_file_slash(c);
        return ok();
      case State::FileHost:
        return on_file_host(c);
      case State::PathStart:
        on_path_start(c);
        return ok();
      case State::Path:
        on_path(c);
        return ok();
      case State::OpaquePath:
        on_opaque_path(c);
        return ok();
      case State::Query:
        on_query(c);
        return ok();
      case State::Fragment:
        on_fragment(c);
        return ok();
    }
    return ok();
  }

  // Moves to `next` and lets it see the current code point again.
  void reprocess_in(State next) {
    // The handler has to return after this without moving pos_ forward, as run() reads the byte at
    // pos_ again.
    state_ = next;
    reprocess_ = true;
  }

  // Reads scheme_, so the answer is meaningful once the scheme has been parsed or copied from the
  // base.
  bool is_special() const { return is_special_scheme(scheme_); }
  bool is_slash(int c) const { return c == '/' || (c == '\\' && is_special()); }
  // The input after the current code point.
  std::string_view remaining() const {
    return pos_ < input_.size() ? std::string_view(input_).substr(pos_ + 1) : std::string_view();
  }
  // The input from the current code point on.
  std::string_view rest() const { return std::string_view(input_).substr(std::min(pos_, input_.size())); }

  // The input is taken to open with a scheme until a byte proves otherwise. Anything but a letter
  // sends it to NoScheme.
  void on_scheme_start(int c) {
    if (is_ascii_alpha(c)) {
      buffer_.push_back(ascii_lower(c));
      state_ = State::Scheme;
      return;
    }
    reprocess_in(State::NoScheme);
  }

  void on_scheme(int c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(c));
      return;
    }
    if (c != ':') {
      // Not a scheme after all: start over, reading the whole input as a relative reference.
      buffer_.clear();
      pos_ = 0;
      reprocess_in(State::NoScheme);
      return;
    }
    // From here is_special() and is_slash() judge by the new scheme. The buffer is cleared
    // explicitly because a moved-from string has no guaranteed content.
    scheme_ = std::move(buffer_);
    buffer_.clear();
    if (scheme_ == "file") {
      state_ = State::File;
    } else if (is_special() && base_ != nullptr && base_->scheme_ == scheme_) {
      // With the base's own scheme, "http:x" may still be relative to it, and the next state looks
      // for "//" to decide.
      state_ = State::SpecialRelativeOrAuthority;
    } else if (is_special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::PathOrAuthority;
      // Skips to the slash after the colon, and the loop's increment then moves past it.
      // PathOrAuthority thus sees the byte after the first slash.
      ++pos_;
    } else {
      has_opaque_path_ = true;
      state_ = State::OpaquePath;
    }
  }

  Result<void> on_no_scheme(int c) {
    if (base_ == nullptr) return failure_error(Failure::RelativeWithoutBase);
    if (base_->has_opaque_path_) {
      // An opaque path has no segments to resolve against, so a new fragment is all that a
      // reference to such a base may bring.
      if (c != '#') return failure_error(Failure::RelativeWithOpaqueBase);
      scheme_ = base_->scheme_;
      has_opaque_path_ = true;
      opaque_path_ = base_->path_;
      query_ = base_->query_;
      fragment_.emplace();
      state_ = State::Fragment;
      return ok();
    }
    reprocess_in(base_->scheme_ == "file" ? State::File : State::Relative);
    return ok();
  }

  void on_special_relative_or_authority(int c) {
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pos_;
      return;
    }
    reprocess_in(State::Relative);
  }

  // The first slash is already consumed. A second one opens an authority, and any other byte
  // belongs to a path that began with that slash.
  void on_path_or_authority(int c) {
    if (c == '/') {
      state_ = State::Authority;
      return;
    }
    reprocess_in(State::Path);
  }

  void copy_base_authority() {
    username_ = base_->username_;
    password_ = base_->password_;
    // A base without a host leaves host_ unset, which serialize() treats differently from a host
    // that is present but empty.
    if (base_->host_kind_ != HostKind::None) host_ = Host{base_->host_kind_, base_->host_};
    port_ = base_->port_;
  }

  void on_relative(int c) {
    // Must come first, because is_slash() accepts a backslash depending on the scheme.
    scheme_ = base_->scheme_;
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return;
    }
    copy_base_authority();
    // Starts from the whole base path and query and then drops what the reference replaces.
    // Against "/a/b?q", "" keeps both, "?x" replaces the query, and "c" gives "/a/c". The base's
    // fragment is not copied.
    path_ = split_path(base_->path_);
    query_ = base_->query_;
    if (c == '?') {
      query_.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      fragment_.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      query_.reset();
      shorten_path();
      reprocess_in(State::Path);
    }
  }

  // Reached after one leading slash. A second one starts a new authority; otherwise the host comes
  // from the base and the path starts afresh at its root.
  void on_relative_slash(int c) {
    if (is_special() && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      copy_base_authority();
      reprocess_in(State::Path);
    }
  }

  void on_special_authority_slashes(int c) {
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pos_;
      return;
    }
    reprocess_in(State::SpecialAuthorityIgnoreSlashes);
  }

  void on_special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') reprocess_in(State::Authority);
  }

  // Whether text is credentials or a host is unknown until an "@" or the end of the authority, so
  // it is buffered. Text before an "@" becomes credentials, and what follows the last "@" is read
  // again as the host.
  Result<void> on_authority(int c) {
    if (c == '@') {
      // An earlier "@" turns out to belong to the credentials: "a@b@h" gives the user name "a%40b"
      // and the host "h".
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (const char byte : buffer_) {
        // The first colon separates user name from password. Later ones are part of the password
        // and are encoded.
        if (byte == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? password_ : username_, static_cast<unsigned char>(byte),
                               EncodeSet::Userinfo);
      }
      buffer_.clear();
      return ok();
    }
    if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      if (at_sign_seen_ && buffer_.empty()) return failure_error(Failure::EmptyHost);
      // Read the buffered text again, this time as the host.
      pos_ -= buffer_.size();
      // In "u@h/" the "/" is at 3 and the buffer holds "h", so pos_ is now 2. The buffer is
      // emptied after its size was used, or Host would collect the text twice.
      buffer_.clear();
      reprocess_in(State::Host);
      return ok();
    }
    buffer_.push_back(static_cast<char>(c));
    return ok();
  }

  Result<void> on_host(int c) {
    // Colons within brackets belong to an IPv6 address and do not start a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return failure_error(Failure::EmptyHost);
      TAV_TRY(host_, parse_host(buffer_, /*is_opaque=*/!is_special()));
      buffer_.clear();
      state_ = State::Port;
      return ok();
    }
    if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      if (is_special() && buffer_.empty()) return failure_error(Failure::EmptyHost);
      TAV_TRY(host_, parse_host(buffer_, /*is_opaque=*/!is_special()));
      buffer_.clear();
      reprocess_in(State::PathStart);
      return ok();
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
    return ok();
  }

  // Collects digits up to the end of the authority. "h:" without digits is accepted and leaves the
  // port unset.
  Result<void> on_port(int c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(static_cast<char>(c));
      return ok();
    }
    if (c != kEof && c != '?' && c != '#' && !is_slash(c)) return failure_error(Failure::InvalidPort);
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (const char digit : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        // Checked after each digit, so the 32-bit value cannot overflow however long the text is.
        // Leading zeros do no harm: "00080" is 80.
        if (port > 0xFFFF) return failure_error(Failure::InvalidPort);
      }
      port_ = static_cast<std::uint16_t>(port);
      // A default port is dropped, so that a URL with it spelled out serializes the same as one
      // without it.
      if (port_ == default_port(scheme_)) port_.reset();
      buffer_.clear();
    }
    reprocess_in(State::PathStart);
    return ok();
  }

  void on_file(int c) {
    scheme_ = "file";
    host_ = Host{HostKind::Empty, {}};
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
      return;
    }
    if (base_ == nullptr || base_->scheme_ != "file") {
      reprocess_in(State::Path);
      return;
    }
    host_ = Host{base_->host_kind_, base_->host_};
    path_ = split_path(base_->path_);
    query_ = base_->query_;
    if (c == '?') {
      query_.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      fragment_.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      query_.reset();
      // A reference with its own drive letter replaces the whole base path, drive included.
      // Otherwise the last segment alone gives way.
      if (starts_with_windows_drive_letter(rest())) {
        path_.clear();
      } else {
        shorten_path();
      }
      reprocess_in(State::Path);
    }
  }

  void on_file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return;
    }
    if (base_ != nullptr && base_->scheme_ == "file") {
      host_ = Host{base_->host_kind_, base_->host_};
      const std::vector<std::string> base_path = split_path(base_->path_);
      if (!starts_with_windows_drive_letter(rest()) && !base_path.empty() &&
          is_normalized_windows_drive_letter(base_path[0])) {
        path_.push_back(base_path[0]);
      }
    }
    reprocess_in(State::Path);
  }

  // File URLs have no credentials or port, so the whole text up to the next delimiter is taken as
  // the host.
  Result<void> on_file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(static_cast<char>(c));
      return ok();
    }
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x" names a drive, not a host: the buffer becomes the first path segment.
      reprocess_in(State::Path);
      return ok();
    }
    if (buffer_.empty()) {
      host_ = Host{HostKind::Empty, {}};
    } else {
      TAV_TRY(Host host, parse_host(buffer_, /*is_opaque=*/false));
      if (host.text == "localhost") host = Host{HostKind::Empty, {}};
      host_ = std::move(host);
      buffer_.clear();
    }
    reprocess_in(State::PathStart);
    return ok();
  }

  void on_path_start(int c) {
    if (is_special()) {
      state_ = State::Path;
      // A slash here is the one in front of the first segment and is consumed. Any other byte has
      // to be seen again by Path.
      if (c != '/' && c != '\\') reprocess_ = true;
    } else if (c == '?') {
      query_.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      fragment_.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') reprocess_ = true;
    }
  }

  // Collects one segment in encoded form, then stores or resolves it at a slash, "?", "#" or the
  // end of input.
  void on_path(int c) {
    if (c != kEof && c != '?' && c != '#' && !is_slash(c)) {
      append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      return;
    }
    const bool ends_with_slash = is_slash(c);
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      // A dot segment at the end still leaves a directory, so "/a/b/.." becomes "/a/" through this
      // empty segment. With a slash after it, the next segment takes that place.
      if (!ends_with_slash) path_.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!ends_with_slash) path_.emplace_back();
    } else {
      // Runs for the first segment alone, so "C|" elsewhere in the path stays as written.
      if (scheme_ == "file" && path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      path_.push_back(std::move(buffer_));
    }
    // Needed for both outcomes: dot segments are discarded here, and a moved-from string may still
    // hold text.
    buffer_.clear();
    if (c == '?') {
      query_.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      fragment_.emplace();
      state_ = State::Fragment;
    }
  }

  void on_opaque_path(int c) {
    if (c == '?') {
      query_.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      fragment_.emplace();
      state_ = State::Fragment;
    } else if (c == ' ') {
      // A space just before the query or fragment is encoded, so that dropping those later cannot
      // leave the path ending in a space that a new parse would strip.
      const std::string_view after = remaining();
      opaque_path_ += after.starts_with('?') || after.starts_with('#') ? "%20" : " ";
    } else if (c != kEof) {
      // Slashes and dot segments have no special role here: the text is kept as one string and
      // never split.
      append_percent_encoded(opaque_path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
  }

  void on_query(int c) {
    if (c == '#') {
      fragment_.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      // query_ was set by whichever state led here, so it can be dereferenced. The set depends on
      // the scheme because special URLs also encode the apostrophe.
      append_percent_encoded(*query_, static_cast<unsigned char>(c),
                             is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
  }

  void on_fragment(int c) {
    if (c != kEof) append_percent_encoded(*fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
  }

  // Drops the last path segment, except the drive letter that is the only segment of a file URL.
  void shorten_path() {
    if (scheme_ == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }

  // Moves the members into the result, which leaves the parser spent.
  Result<Url> finish() {
    Url url;
    url.scheme_ = std::move(scheme_);
    url.username_ = std::move(username_);
    url.password_ = std::move(password_);
    if (host_) {
      url.host_kind_ = host_->kind;
      url.host_ = std::move(host_->text);
    }
    url.port_ = port_;
    url.has_opaque_path_ = has_opaque_path_;
    if (has_opaque_path_) {
      url.path_ = std::move(opaque_path_);
    } else {
      // A slash goes before each segment, so no segments give "" and one empty segment gives "/".
      for (const std::string& segment : path_) {
        url.path_ += '/';
        url.path_ += segment;
      }
    }
    url.query_ = std::move(query_);
    url.fragment_ = std::move(fragment_);
    // Has to follow the assignments above, since the text is built from the fields of `url`.
    url.href_ = serialize(url);
    // The input limit does not cover this, as encoding can turn one byte into three and a base
    // adds its own text.
    if (url.href_.size() > kMaxUrlBytes) return failure_error(Failure::TooLong);
    return url;
  }

  static std::string serialize(const Url& url) {
    std::string out = url.scheme_;
    out += ':';
    if (url.host_kind_ != HostKind::None) {
      out += "//";
      // "@" is written when either part is present, so a password without a user name gives
      // ":pw@".
      if (!url.username_.empty() || !url.password_.empty()) {
        out += url.username_;
        if (!url.password_.empty()) {
          out += ':';
          out += url.password_;
        }
        out += '@';
      }
      out += url.host_;
      // Set only for a port that differs from the scheme's default, as on_port resets the others.
      if (url.port_) {
        out += ':';
        out += std::to_string(*url.port_);
      }
    } else if (!url.has_opaque_path_ && url.path_.starts_with("//")) {
      // Without the "/." a path starting with an empty segment would read back as a host.
      out += "/.";
    }
    out += url.path_;
    if (url.query_) {
      out += '?';
      out += *url.query_;
    }
    if (url.fragment_) {
      out += '#';
      out += *url.fragment_;
    }
    return out;
  }

  // Never changed during the run, so the views from remaining() and rest() stay valid.
  const std::string input_;
  // Not owned, and null when there is no base.
  const Url* const base_;
  std::size_t pos_ = 0;
  State state_ = State::SchemeStart;
  bool reprocess_ = false;
  // Text of the component being read: scheme, credentials, host, port or path segment. States
  // empty it before the next component, except that FileHost hands a drive letter on to Path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across several "@", so text after the first colon keeps going to the password.
  bool password_token_seen_ = false;

  std::string scheme_;
  std::string username_;
  std::string password_;
  // Unset means the URL has no "//" part at all, while a host of kind Empty means that part is
  // there with nothing in it.
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  // Segments of a non-opaque path, already encoded and without their slashes. An opaque path is
  // kept in opaque_path_ instead, and has_opaque_path_ tells finish() which one to use.
  std::vector<std::string> path_;
  bool has_opaque_path_ = false;
  std::string opaque_path_;
  // Unset and empty differ: "x?" keeps its bare "?" when serialized, and the same holds for "#"
  // and fragment_.
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace internal

Result<Url> parse(std::string_view input, const Url* base) {
  // Refuses oversized input before clean_input copies it.
  if (input.size() > internal::kMaxUrlBytes) return internal::failure_error(internal::Failure::TooLong);
  internal::UrlParser parser(internal::clean_input(input), base);
  return parser.run();
}

}  // namespace tav::url
