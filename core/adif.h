// The station's log as loggers write it: ADIF's .adi text, read as a push
// parser fed its bytes as they come (a file read in chunks, followed as it
// grows). An optional header up to <EOH>, then records of fields
// <NAME:LENGTH[:TYPE]>data, each record ended by <EOR>; names and tags in any
// case. Of each record the QSO keeps what the station's needs are judged by:
// the call, the band, the mode's class, the DXCC entity's number and whether
// it is confirmed. A record that cannot be read is skipped and counted, and
// where the first one was is kept; the reader never stops for what the file
// holds, and its memory stays bounded whatever the file holds. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mode_class.h"
#include "watch_list.h"

namespace zeq {

// One QSO of the log.
struct Qso {
  std::string call;                     // CALL, in capitals, blanks around it dropped
  const Band* band = nullptr;           // BAND; FREQ (MHz) where BAND names none of `bands`
  ModeClass mode = ModeClass::unknown;  // MODE and SUBMODE
  int dxcc = 0;                         // DXCC, 0 where the record has none
  bool confirmed = false;               // QSL_RCVD or LOTW_QSL_RCVD is Y or V
  bool operator==(const Qso&) const = default;
};

// The band an ADIF BAND names ("20m", "20M", "70CM"), of `bands`; null for
// any other.
const Band* band_of_adif(std::string_view band);

// The limits that bound the reader's memory and its skips: the bytes kept of
// a field it reads (a longer CALL, BAND, FREQ, MODE, SUBMODE, DXCC or QSL
// field makes the record unreadable), a field name's bytes, and the length a
// field may say it has (a longer one, which would swallow the rest of the
// log, makes its record unreadable; its data is not skipped by that length).
inline constexpr std::size_t max_adif_value = 64;
inline constexpr std::size_t max_adif_name = 64;
inline constexpr std::uint64_t max_adif_length = 1 << 20;

// Where something in the log is: its first byte (from 0), its line (from 1)
// and the record it is or comes before (from 1, counting every block that
// ends in <EOR>, read or skipped; the header is none).
struct AdifPlace {
  std::uint64_t offset = 0;
  std::uint64_t line = 0;
  std::uint64_t record = 0;
  bool operator==(const AdifPlace&) const = default;
};

class AdifReader {
 public:
  // `take` is given each QSO as its <EOR> is read.
  explicit AdifReader(std::function<void(const Qso&)> take) : take_(std::move(take)) {}

  // Reads the next bytes of the log. A record is handed on once its <EOR> has
  // come; one cut off by the end of the bytes so far waits for the rest.
  // Skips, rather than fails for, a record it cannot read:
  //   a tag that is not <NAME:LENGTH[:TYPE]>, <EOR> or <EOH> (a length that is
  //   no number, a bad byte in a name, a name or length too long);
  //   text other than blanks beside its fields (where a wrong length leaves
  //   the end of a field's data, or runs into the next tag);
  //   a field of those it keeps that is longer than max_adif_value;
  //   no CALL, or an empty one.
  // Text other than blanks between records (after an <EOR>, before the next
  // record's first tag) is skipped on its own and counted as one record.
  void feed(std::string_view bytes);

  // The records read and handed on, those skipped, and where the first
  // skipped one began.
  std::uint64_t records() const { return records_; }
  std::uint64_t skipped() const { return skipped_; }
  const std::optional<AdifPlace>& first_skipped() const { return first_skipped_; }
  // The bytes fed so far.
  std::uint64_t offset() const { return offset_; }

 private:
  enum class State { outside, name, length, type, data };
  enum class Field { other, call, band, freq, mode, submode, dxcc, qsl_rcvd, lotw_qsl_rcvd };
  void start_tag();
  void end_tag();
  void bad_tag();
  void end_field();
  void end_record();
  void skip(const AdifPlace& place);
  void reset_record();
  AdifPlace here() const { return {offset_, line_, blocks_ + 1}; }

  std::function<void(const Qso&)> take_;
  State state_ = State::outside;
  std::uint64_t offset_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t blocks_ = 0;  // records ended by <EOR>, read or skipped
  std::optional<AdifPlace> first_skipped_;
  Qso qso_;  // reused, so that a record costs no allocation

  // The tag being read.
  std::string name_;
  std::uint64_t length_ = 0;
  bool has_length_ = false;
  std::size_t type_bytes_ = 0;
  AdifPlace tag_place_;
  // The field whose data is being read.
  Field field_ = Field::other;
  std::uint64_t remaining_ = 0;
  std::string value_;
  bool value_too_long_ = false;

  // The record being read: where it began (its first tag), whether it is
  // past saving, and the values kept of it.
  bool in_record_ = false;
  bool bad_ = false;
  AdifPlace record_place_;
  // Text between records before this one's first tag: counted as a skip of
  // its own unless the block turns out to be a header.
  std::optional<AdifPlace> junk_;
  std::string call_, band_, freq_, mode_, submode_, dxcc_;
  bool confirmed_ = false;
};

// The one line in words that tells of the records of the log `name` that
// could not be read: "zeq-mon: 3 records of the log /home/op/wsjtx_log.adi
// could not be read and were skipped; the first at line 12 (record 5, byte
// 1034)". The name is shown through error_name (error_words.h). Empty when
// none was skipped.
std::string skipped_records_line(std::string_view name, const AdifReader& reader);

}  // namespace zeq
