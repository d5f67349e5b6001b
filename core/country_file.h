// The country file of DX loggers, read into a table that places a call in
// its DXCC entity, with the CQ zone, ITU zone and continent it gives. Pure:
// the file's text is given; nothing is opened here.
//
// The format, as country-files.com publishes it and Debian's hamradio-files
// installs it (/usr/share/hamradio-files/cty.dat and cty.csv):
//
// cty.dat: each entity is a header line of eight fields, each ending in ':',
//     Falkland Islands:  13:  16:  SA:  -51.63:  58.72:  4.0:  VP8:
//   (name, CQ zone, ITU zone, continent, latitude + north, longitude + west,
//   local time's hours behind UTC, primary prefix), then its aliases over one
//   or more indented lines, separated by ',' and ending with ';'.
// cty.csv: one entity a line, ten fields separated by ',',
//     VP8,Falkland Islands,141,SA,13,16,-51.63,58.72,4.0,VP8 VP8LP =VP8DXU;
//   (primary prefix, name, DXCC number, continent, CQ zone, ITU zone,
//   latitude, longitude, offset, then the aliases separated by blanks and
//   ending with ';').
// An alias is a prefix (K, KH6, VP2V), or after '=' a whole call (=VP8DXU,
// =3D2AG/P), followed by overrides of the entity's values for it, in any
// order: (CQ zone) [ITU zone] {continent} <latitude/longitude> ~offset~. The
// first three are kept, the last two read and left.
// A primary prefix that begins with '*' is an entity of the WAE list of the
// DARC but not of DXCC (Sicily *IT9, Shetland *GM/s, Vienna *4U1V): these
// are left out. The file lists their prefixes and calls under their DXCC
// entity too, so their calls are placed there.
// Either form may end its lines with LF or CR LF; blank lines between
// entities are skipped. The two are told apart by the first line with text:
// a cty.dat header ends with ':', a cty.csv line with ';'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zeq {

// A country file is about a third of a megabyte; a text larger than this is
// refused unread, so that memory stays bounded whatever is named.
inline constexpr std::size_t max_country_file_bytes = std::size_t{16} << 20;

// One DXCC entity of the country file.
struct Entity {
  std::string name;       // "Falkland Islands"
  std::string prefix;     // primary prefix as the file gives it, without '*': "VP8", "3D2/c"
  int dxcc = 0;           // DXCC number where the file gives one (cty.csv), else 0
  std::string continent;  // "SA"
  int cq_zone = 0, itu_zone = 0;
  bool operator==(const Entity&) const = default;
};

// Where one call is, with the overrides of the entry that placed it applied.
struct Placement {
  std::size_t entity = 0;  // index into CountryFile::entities()
  std::string continent;
  int cq_zone = 0, itu_zone = 0;
  bool operator==(const Placement&) const = default;
};

class CountryFile {
 public:
  // The DXCC entities in the file's order (the WAE-only ones left out).
  const std::vector<Entity>& entities() const { return entities_; }

  // The entity of `call` (any case, blanks around it dropped), as loggers
  // place it:
  // - the whole call in the exact list (=CALL) first, then the call with
  //   each trailing suffix of the kind below taken off, then prefixes;
  // - the suffixes that say how a station works and not where are dropped:
  //   any single letter (/P, /M, /A, /B, /R ...), /QRP, /QRPP, /LH, /AE, /AG
  //   and numbers of two digits or more (/70, an anniversary's);
  // - /MM and /AM (maritime and aeronautical mobile) are in no entity;
  // - a single digit after the call (/4) is a move to that call area: the
  //   last digit of the call's own prefix becomes it (W1ABC/4 as W4ABC,
  //   UA3ABC/9 as UA9ABC in Asiatic Russia);
  // - of PREFIX/CALL or CALL/PREFIX, the part that is itself a prefix of
  //   the file is where the station is (KH6/W1ABC and W1ABC/KH6 in
  //   Hawaii); when neither or both are, the shorter, and the first of two
  //   of one length;
  // - a prefix is the longest one of the file that begins the part.
  // Nothing for a call with a character no call has (only letters, digits
  // and '/'), longer than 40 characters, or that no prefix begins.
  std::optional<Placement> place(std::string_view call) const;

  // The entity whose primary prefix is `primary_prefix` (any case: "vp8/G"
  // is "VP8/g"); nothing when none is.
  std::optional<std::size_t> entity_by_prefix(std::string_view primary_prefix) const;
  // The first entity with DXCC number `dxcc`; nothing when none has it (and
  // always for a cty.dat, which gives no numbers).
  std::optional<std::size_t> entity_by_dxcc(int dxcc) const;

 private:
  friend class CountryFileReader;
  // What one alias gives: its entity and its values with overrides applied.
  struct Entry {
    std::uint32_t entity = 0;
    char continent[2] = {};
    std::uint8_t cq_zone = 0, itu_zone = 0;
  };
  // The aliases of all entities, prefixes and exact calls, in one open
  // hash table: the slots hold record numbers, the records the entries,
  // and one string all the keys: about 35 bytes an alias, where a map of
  // strings costs some 70 (cty.dat has about 27,000 aliases).
  struct Record {
    std::uint32_t offset = 0;  // of the key in keys_
    std::uint8_t length = 0;
    bool exact = false;  // an exact call (=CALL), not a prefix
    Entry entry;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  const Entry* find(std::string_view key, bool exact) const;
  // Adds the alias unless its key is there already; keys are in capitals.
  void add(std::string_view key, bool exact, const Entry& entry);
  const Entry* longest_prefix(std::string_view part) const;
  Placement placement(const Entry& entry) const;

  std::vector<Entity> entities_;
  std::string keys_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> slots_;  // a record's index + 1, 0 for none; a power of two long
  std::size_t longest_prefix_length_ = 0;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> by_prefix_;
  std::unordered_map<int, std::size_t> by_dxcc_;
};

// Reads the text of a cty.dat or a cty.csv (told apart by its content). A
// bad entry raises Error err::country_bad_entry about the file `name` and
// the line it stands on (a list of aliases that never ends: the line of
// its entity's header); a text with no entity raises it at line 0; a text
// larger than max_country_file_bytes raises err::country_too_large.
// An alias already given by an entity before stays with the first.
CountryFile parse_country_file(std::string_view text, std::string_view name);

}  // namespace zeq
