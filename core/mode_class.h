// The three classes a QSO's or a spot's mode counts in, as DX awards count
// them: CW, phone (voice, analogue or digital) and data (every other digital
// mode). A class is found from a log's MODE and SUBMODE, from a mode word in
// a spot's comment, or from where the frequency lies in the band plan. Pure.
#pragma once

#include <span>
#include <string_view>

#include "watch_list.h"

namespace zeq {

enum class ModeClass { unknown, cw, phone, data };

// "CW", "PHONE", "DATA", or "" for unknown: the class as the program's
// environment and the man page name it.
std::string_view mode_class_name(ModeClass mode);

// The class of an ADIF MODE and SUBMODE (any case, blanks around them
// ignored): CW; phone for SSB, USB, LSB, AM, FM and the digital voices
// (DIGITALVOICE and its submodes C4FM, DSTAR, DMR, FREEDV, M17, ...); data for
// every other mode. The MODE decides; the SUBMODE only where MODE is empty
// (a writer that gave the submode alone). Unknown when both are empty.
ModeClass mode_class_of_adif(std::string_view mode, std::string_view submode);

// The class of the first mode word in a spot's comment: a whole word (cut at
// every byte that is not a letter or digit), any case, that names a mode:
// CW; SSB, USB, LSB, AM, FM and the digital voices; FT8, FT4, RTTY, PSK31,
// JT65 and the other data modes. Unknown when it has none.
ModeClass mode_class_of_comment(std::string_view comment);

// The class of the band-plan segment that `khz` lies in, on a band of
// `bands`; unknown off the bands. The plan is IARU Region 1's, its
// segments widened to the bands' edges as `bands` has them, with the
// watering holes where the data modes are heard everywhere (FT8 on 7074 kHz
// lies in Region 1's phone segment) counted as data.
ModeClass mode_class_of_frequency(double khz);

// The band of `bands` that `khz` lies in (edges included), or null.
const Band* band_at(double khz);

// One segment of the band plan: from `from_khz` up to the next segment's
// start or the end of its band.
struct PlanSegment {
  double from_khz;
  ModeClass mode;
};

// The band plan that mode_class_of_frequency() reads, in rising order; each
// band of `bands` begins with a segment at its low edge.
std::span<const PlanSegment> band_plan();

}  // namespace zeq
