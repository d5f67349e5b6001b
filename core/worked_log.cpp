// The worked and confirmed bits of each entity, band and mode class.
#include "worked_log.h"

namespace zeq {

namespace {

// Records QSOs as bits and answers what is still needed from them. add() sets a bit at band slot
// times four plus mode class in an entity's words, has() tests a mask built by the same layout,
// and needed() negates has(). Both sides must keep that layout in step.
std::size_t band_slot(const Band* band) {
  if (band == nullptr || band < bands.data() || band >= bands.data() + bands.size())
    return bands.size();
  return static_cast<std::size_t>(band - bands.data());
}

// The bits of one band slot's four classes.
constexpr std::uint64_t slot_mask = 0xF;

}  // namespace

void WorkedLog::add(std::size_t entity, const Band* band, ModeClass mode, bool confirmed) {
  if (entity >= max_entities) return;
  // Entities skipped by the growth start with zero bits, so they read as not worked.
  if (entity >= entities_.size()) entities_.resize(entity + 1);
  // Slot 2 with class value 1 is bit 9. The 64-bit one matters, as shifts can pass 31.
  const std::uint64_t bit = std::uint64_t{1}
                            << (band_slot(band) * classes + static_cast<std::size_t>(mode));
  entities_[entity].worked |= bit;
  if (confirmed) entities_[entity].confirmed |= bit;
  ++qsos_;
}

bool WorkedLog::has(std::size_t entity, const Band* band, std::optional<ModeClass> mode,
                    bool confirmed) const {
  if (entity >= entities_.size()) return false;
  const Bits& bits = entities_[entity];
  const std::uint64_t word = confirmed ? bits.confirmed : bits.worked;
  std::uint64_t mask = 0;
  for (std::size_t slot = 0; slot < band_slots; ++slot) {
    // A null band lets every slot into the mask, the no-band slot included.
    if (band != nullptr && slot != band_slot(band)) continue;
    mask |= mode ? std::uint64_t{1} << (slot * classes + static_cast<std::size_t>(*mode))
                 : slot_mask << (slot * classes);
  }
  return (word & mask) != 0;
}

void WorkedLog::clear() {
  entities_.clear();
  qsos_ = 0;
}

bool needed(const WorkedLog& log, Need need, std::size_t entity, const Band* band, ModeClass mode,
            bool confirmed) {
  switch (need) {
    case Need::entity:
      return !log.has(entity, nullptr, std::nullopt, confirmed);
    case Need::band:
      // Without the null test, has() would take the unknown band as any band.
      return band != nullptr && !log.has(entity, band, std::nullopt, confirmed);
    case Need::mode:
      return band != nullptr && mode != ModeClass::unknown &&
             !log.has(entity, band, mode, confirmed);
  }
  return false;
}

}  // namespace zeq
