// The views in which the secret mask reads a text: the text as it is, and as each decoder that a
// page, a writer or a URL puts between a secret and its reader reads it back (percent escapes, JSON
// escapes, HTML references). Each view keeps, for each of its bytes, the stretch of the text that
// the byte came from, so that a secret found in a view masks the text's own bytes. A secret is then
// searched for as it is in every view, instead of each encoding of the secret in the text.
//
// The loose view of a text is the key in which a page's own forms of a secret read alike: each
// character decomposed, its combining marks dropped, fully case-folded, and every white space and
// invisible format character dropped (`append_loose_key`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::runner::api::internal {

// The allocator of a view's maps, which leaves the places that a map grows by unset: a map is
// written over whole once sized, and a text of many MB has views of as many.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  explicit UnsetAllocator(const UnsetAllocator<U>& other) noexcept : std::allocator<T>(other) {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using ViewPlaces = std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>>;

// One view of a text. `begins[i]` and `ends[i]` are the stretch of the text that byte i came from;
// both are empty when the view is the text itself, byte for byte. A view made to be searched once
// (`MapKind::Replayed`) keeps instead where its reading of `parent` stood every
// `kReplayBytes` bytes, and reads again from there the few bytes that a match asks for: the maps
// of a text of many MB take 8 bytes a byte.
struct TextView {
  enum class MapKind : std::uint8_t { Kept, Replayed };
  // Where the reading of the parent stood before the byte `out` of the view: at `position`, with
  // the reading's one bit of state.
  struct Replay {
    std::uint32_t position = 0;
    std::uint32_t out = 0;
    bool state = false;
  };
  static constexpr std::size_t kReplayBytes = 64;

  std::string bytes;
  ViewPlaces begins;
  ViewPlaces ends;
  MapKind map = MapKind::Kept;
  // For a replayed view: the view it was read from, how, and where the reading stood.
  const TextView* parent = nullptr;
  bool loose = false;
  std::vector<Replay> replays;

  bool identity() const { return map == MapKind::Kept && begins.empty(); }
  std::size_t begin_of(std::size_t at) const {
    if (map == MapKind::Replayed) return replayed_begin(at);
    return identity() ? at : begins[at];
  }
  std::size_t end_of(std::size_t at) const {
    if (map == MapKind::Replayed) return replayed_end(at);
    return identity() ? at + 1 : ends[at];
  }

 private:
  std::size_t replayed_begin(std::size_t at) const;
  std::size_t replayed_end(std::size_t at) const;
};

// The texts whose places a view's 32 bits hold: a longer text is read as it is only.
inline constexpr std::size_t kMaxViewTextBytes = std::size_t{0xFFFFFFFF};

// The decoders of the views beside the text itself.
enum class Decoder : std::uint8_t {
  Percent,  // "%XX"
  Query,    // "%XX", and "+" as a blank after the text's first "?" or "="
  Json,     // a JSON string's escapes: every "\uXXXX" (surrogate pairs joined), "\/" and the others
  Html,     // character references: named, decimal and hexadecimal, in any case of "x" and hex
};
inline constexpr Decoder kDecoders[] = {Decoder::Percent, Decoder::Query, Decoder::Json, Decoder::Html};

// `view` read by `decoder`, its map composed with the view's; none when the decoder changes nothing
// there. `work` counts the bytes passed.
std::optional<TextView> decoded_view(const TextView& view, Decoder decoder, std::size_t& work);

// A window of a longer view read by `decoder`, as `decoded_view` reads the whole one: for the query
// decoder, a "+" at or after `plus_from` reads as a blank (none for npos), where the whole view's
// first "?" or "=" puts it. None when the decoder changes nothing in the window.
std::optional<TextView> decoded_window(const TextView& window, Decoder decoder, std::size_t plus_from,
                                       std::size_t& work);

// How a view made from another one maps back: kept, or replayed from its parent, which must then
// outlive it.
enum class ViewMap : std::uint8_t { Kept, Replayed };

// Whether `bytes` holds a run of two or more white spaces (blank, tab, line feed, carriage return,
// form feed).
bool has_space_runs(std::string_view bytes, std::size_t& work);

// `view` with each run of white space (blank, tab, line feed, carriage return, form feed) one
// blank, as a page lays out a text: none when it has no white space but single blanks.
std::optional<TextView> collapsed_view(const TextView& view, std::size_t& work, ViewMap map = ViewMap::Kept);

// What a loose view searched for some patterns only needs to hold: where a character whose key
// begins with a byte of `begins` stands, the `reach` bytes of the view from its key on. The rest is
// left out, each stretch of it as one `separator`, a byte that no pattern holds, so that a match
// is found in such a view exactly where it is found in the whole one.
struct LooseReach {
  std::array<bool, 256> begins{};
  std::size_t reach = 0;
  char separator = 0;
  // The bytes at which such a reading stops to look: those whose key may begin a pattern, and every
  // byte beyond ASCII (`loose_stops`).
  std::array<bool, 256> stops{};
};

// The bytes of a view at which a sparse loose reading for patterns that begin with `begins` stops.
std::array<bool, 256> loose_stops(const std::array<bool, 256>& begins);

// Whether `bytes` hold a byte at which a sparse loose reading stops: without one, that reading of
// them is empty.
bool holds_loose_stop(std::string_view bytes, const LooseReach& sparse);

// `view` in its loose key (`append_loose_key` of each character; a byte that is not UTF-8 stands
// for itself; a run of "_" one); with `sparse` (a replayed map only), the stretches that it names.
TextView loose_view(const TextView& view, std::size_t& work, ViewMap map = ViewMap::Kept,
                    const LooseReach* sparse = nullptr);

// `text` with each run of white space one blank, as `collapsed_view` reads a text.
std::string collapsed_spaces(std::string_view text);

// Appends the loose key of `c` in UTF-8: nothing for white space, an invisible format character or
// a combining mark; else its canonical decomposition without marks, fully case-folded (a dotless i
// as "i"), and each character that a file name cannot hold (`"*/:<>?\|`) as "_", as a browser
// names a download.
void append_loose_key(char32_t c, std::string& out);

// The loose key of `text`, and how many of its characters are not white space.
struct LooseKey {
  std::string key;
  std::size_t shown_chars = 0;
};
LooseKey loose_key(std::string_view text);

// Whether `c` is white space to the loose key: every Unicode white space (the no-break space,
// U+2028, U+3000 among them).
bool is_unicode_space(char32_t c);

}  // namespace tav::runner::api::internal
