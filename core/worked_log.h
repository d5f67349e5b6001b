// What the station has worked and had confirmed, by DXCC entity, band and
// mode class: the index the need rules ask ("no QSO with this entity yet",
// "none on this band", "none on this band in this mode"). Keyed by the index
// of an entity in the country file, which the caller finds for each QSO;
// holds two bits per entity, band and class and no QSO itself, so a log of
// any length costs a few kilobytes. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mode_class.h"
#include "watch_list.h"

namespace zeq {

class WorkedLog {
 public:
  // Entities from this index up are not kept: no country file has so many,
  // and an index past it cannot make the table grow without bound.
  static constexpr std::size_t max_entities = 1 << 16;

  // Counts a QSO with `entity` on `band` (null: a band none of `bands`, or
  // none known) in `mode`; a confirmed QSO counts as worked too. An entity of
  // max_entities or more is ignored.
  void add(std::size_t entity, const Band* band, ModeClass mode, bool confirmed);

  // True when the log holds a QSO with `entity` on `band` (null: on any band,
  // or on none known) in `mode` (nullopt: in any; unknown: one whose mode
  // was not known), worked or, with `confirmed`, confirmed.
  bool has(std::size_t entity, const Band* band, std::optional<ModeClass> mode,
           bool confirmed) const;

  // Forgets every QSO (the log is read again from its start).
  void clear();
  // The QSOs counted since the last clear().
  std::uint64_t qsos() const { return qsos_; }

 private:
  // Per entity, one bit for each band slot (those of `bands`, then one for no
  // band) and mode class, in a word for worked and one for confirmed.
  struct Bits {
    std::uint64_t worked = 0;
    std::uint64_t confirmed = 0;
  };
  static constexpr std::size_t band_slots = bands.size() + 1;
  static constexpr std::size_t classes = 4;
  static_assert(band_slots * classes <= 64, "the bits of an entity fit in a word");
  std::vector<Bits> entities_;
  std::uint64_t qsos_ = 0;
};

// The need rules: what a spot's entity lacks in the log.
enum class Need { entity, band, mode };

// True when the spot of `entity` on `band` in `mode` is needed by `need`:
// entity, no QSO with the entity at all; band, none on the spot's band; mode,
// none on the spot's band in its mode class; each worked or, with
// `confirmed`, confirmed. A spot whose band is not known needs no band or
// mode, nor one whose class is not known a mode.
bool needed(const WorkedLog& log, Need need, std::size_t entity, const Band* band, ModeClass mode,
            bool confirmed);

}  // namespace zeq
