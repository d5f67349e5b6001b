// Reading an ADIF log's records as its bytes come.
#include "adif.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "error_words.h"
#include "text.h"

namespace zeq {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";

bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A value without the blanks and line ends around it.
std::string_view trimmed_value(std::string_view text) {
  return trimmed(text, " \t\r\n");
}

// The kHz of an ADIF FREQ (MHz, "14.074" or "14.07412"), when it is one.
std::optional<double> khz_of_mhz(std::string_view text) {
  // The whole trimmed text must be the number: "14.074" gives 14074 kHz, while "14.074 MHz" gives
  // nothing because parsing stops at the blank. The comparison is written as a negation so that
  // NaN is turned away along with zero and negative values.
  text = trimmed_value(text);
  double mhz = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), mhz, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(mhz > 0))
    return std::nullopt;
  return mhz * 1000;
}

// Gives 0 for whatever is not wholly a number from 0 up: empty text, "29a" and "-5" all come out
// as 0, the same as a record without the field.
int number_of(std::string_view text) {
  text = trimmed_value(text);
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 0) return 0;
  return number;
}

// Only a single letter counts, in either case: "y" confirms, "Yes" does not.
bool confirmation(std::string_view text) {
  text = trimmed_value(text);
  return text.size() == 1 && (upper_ascii(text[0]) == 'Y' || upper_ascii(text[0]) == 'V');
}

}  // namespace

// The result points at the entry in `bands` itself. Names of another length are passed over first,
// which keeps the index below within both texts.
const Band* band_of_adif(std::string_view band) {
  band = trimmed_value(band);
  for (const Band& known : bands) {
    if (band.size() != known.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < band.size() && same; ++i)
      same = upper_ascii(band[i]) == upper_ascii(known.name[i]);
    if (same) return &known;
  }
  return nullptr;
}

// All progress is held in members, so a chunk may end anywhere, even inside a tag or a value. A
// case that breaks without advancing `i` leaves the same byte to be read again in the new state.
void AdifReader::feed(std::string_view bytes) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    switch (state_) {
      case State::outside: {
        const char c = data[i];
        if (c == '<') {
          start_tag();
        } else if (!is_blank(c) && c != '\x1a' && !(offset_ < 3 && c == byte_order_mark[offset_])) {
          // Ctrl-Z, which old DOS programs end their files with, and the byte
          // order mark that some Windows loggers begin them with, are no text.
          // Text beside a record's fields spoils it; before its first tag it
          // is text between records (or a header's words).
          if (in_record_) {
            // Only a flag is set, so that reading goes on to the closing <EOR>, where the record
            // is counted as skipped once however many faults it had.
            bad_ = true;
          } else if (!junk_) {
            junk_ = here();
          }
        }
        // Line ends are counted here and in field data only. Inside a tag a line end is a bad
        // byte, which comes back to this case and is counted then.
        if (c == '\n') ++line_;
        ++offset_;
        ++i;
        break;
      }
      case State::name: {
        const char c = data[i];
        if (c == ':' && !name_.empty()) {
          state_ = State::length;
        } else if (c == '>' && !name_.empty()) {
          end_tag();
        } else if (is_name_byte(c) && name_.size() < max_adif_name) {
          name_.push_back(upper_ascii(c));
        } else {
          // The byte is read again as text: a '<' starts a tag of its own.
          bad_tag();
          break;
        }
        ++offset_;
        ++i;
        break;
      }
      case State::length: {
        const char c = data[i];
        if (c >= '0' && c <= '9') {
          // Digits build the number across chunks: "12" gives 1, then 12. The limit is checked
          // after each digit, so the value stays far below what 64 bits hold however many digits
          // come.
          length_ = length_ * 10 + static_cast<unsigned>(c - '0');
          has_length_ = true;
          if (length_ > max_adif_length) {
            bad_tag();
            break;
          }
        } else if (c == ':' && has_length_) {
          state_ = State::type;
        } else if (c == '>' && has_length_) {
          end_tag();
        } else {
          bad_tag();
          break;
        }
        ++offset_;
        ++i;
        break;
      }
      case State::type: {
        const char c = data[i];
        // The type's bytes are counted against the limit but not kept, and an empty type, as in
        // <CALL:4:>, is accepted.
        if (c == '>') {
          end_tag();
        } else if (is_name_byte(c) && type_bytes_ < max_adif_name) {
          ++type_bytes_;
        } else {
          bad_tag();
          break;
        }
        ++offset_;
        ++i;
        break;
      }
      case State::data: {
        // Takes as much of the value as this chunk holds. With 6 bytes remaining and 4 left in the
        // chunk, it takes 4 and stays in this state for the other 2.
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - i));
        // Data that is not kept, or is too long to keep, is still counted off below, so the next
        // tag is looked for at the right byte.
        if (field_ != Field::other && !value_too_long_) {
          if (value_.size() + count > max_adif_value) {
            value_too_long_ = true;
          } else {
            value_.append(data + i, count);
          }
        }
        line_ += static_cast<std::uint64_t>(std::count(data + i, data + i + count, '\n'));
        offset_ += count;
        i += count;
        remaining_ -= count;
        if (remaining_ == 0) end_field();
        break;
      }
    }
  }
}

// Runs before the '<' is added to `offset_`, so the place noted is that of the '<' itself. The
// first tag after a reset also opens the record.
void AdifReader::start_tag() {
  tag_place_ = here();
  name_.clear();
  length_ = 0;
  has_length_ = false;
  type_bytes_ = 0;
  state_ = State::name;
  if (!in_record_) {
    in_record_ = true;
    record_place_ = tag_place_;
  }
}

void AdifReader::bad_tag() {
  bad_ = true;
  state_ = State::outside;
}

// A tag without a length can only be a marker, and one with a length is a field whatever its name,
// so <EOR:0> ends no record. Names were put in capitals as they were read, so <eor> matches too.
void AdifReader::end_tag() {
  state_ = State::outside;
  if (!has_length_) {
    if (name_ == "EOR") {
      end_record();
    } else if (name_ == "EOH") {
      // The header: nothing of it is kept, and nothing in it is a fault.
      reset_record();
    } else {
      bad_ = true;
    }
    return;
  }
  if (name_ == "CALL") {
    field_ = Field::call;
  } else if (name_ == "BAND") {
    field_ = Field::band;
  } else if (name_ == "FREQ") {
    field_ = Field::freq;
  } else if (name_ == "MODE") {
    field_ = Field::mode;
  } else if (name_ == "SUBMODE") {
    field_ = Field::submode;
  } else if (name_ == "DXCC") {
    field_ = Field::dxcc;
  } else if (name_ == "QSL_RCVD") {
    field_ = Field::qsl_rcvd;
  } else if (name_ == "LOTW_QSL_RCVD") {
    field_ = Field::lotw_qsl_rcvd;
  } else {
    field_ = Field::other;
  }
  value_.clear();
  value_too_long_ = false;
  remaining_ = length_;
  // An empty field ends at once, so the data state is entered only with bytes still to come.
  if (remaining_ == 0) {
    end_field();
  } else {
    state_ = State::data;
  }
}

void AdifReader::end_field() {
  state_ = State::outside;
  if (value_too_long_) {
    bad_ = true;
    return;
  }
  // A repeated field replaces the earlier value, even with an empty one.
  switch (field_) {
    case Field::call:
      call_ = value_;
      break;
    case Field::band:
      band_ = value_;
      break;
    case Field::freq:
      freq_ = value_;
      break;
    case Field::mode:
      mode_ = value_;
      break;
    case Field::submode:
      submode_ = value_;
      break;
    case Field::dxcc:
      dxcc_ = value_;
      break;
    case Field::qsl_rcvd:
    case Field::lotw_qsl_rcvd:
      // Either field is enough, and a later N does not undo an earlier Y.
      confirmed_ = confirmed_ || confirmation(value_);
      break;
    case Field::other:
      break;
  }
}

void AdifReader::end_record() {
  // Stray text lies before the record's first tag, so it is skipped first to keep `first_skipped_`
  // the earliest place. If the record is unreadable as well, the count rises by two.
  if (junk_) skip(*junk_);
  ++blocks_;
  const std::string_view call = trimmed_value(call_);
  if (bad_ || call.empty()) {
    skip(record_place_);
  } else {
    qso_.call.assign(call);
    for (char& c : qso_.call) c = upper_ascii(c);
    qso_.band = band_of_adif(band_);
    // FREQ is consulted only when BAND gave no band; if the two disagree, BAND wins.
    if (qso_.band == nullptr) {
      if (const std::optional<double> khz = khz_of_mhz(freq_)) qso_.band = band_at(*khz);
    }
    qso_.mode = mode_class_of_adif(mode_, submode_);
    qso_.dxcc = number_of(dxcc_);
    qso_.confirmed = confirmed_;
    ++records_;
    // The QSO is passed by reference to a member that the next record overwrites, so a taker that
    // wants to keep it must copy it.
    if (take_) take_(qso_);
  }
  reset_record();
}

void AdifReader::skip(const AdifPlace& place) {
  ++skipped_;
  if (!first_skipped_) first_skipped_ = place;
}

// Clears what belongs to one block, after <EOR> or <EOH>. The counts and the position in the log
// run on, and `qso_` needs no clearing because `end_record` sets each of its fields before handing
// it on.
void AdifReader::reset_record() {
  in_record_ = false;
  bad_ = false;
  junk_.reset();
  call_.clear();
  band_.clear();
  freq_.clear();
  mode_.clear();
  submode_.clear();
  dxcc_.clear();
  confirmed_ = false;
}

std::string skipped_records_line(std::string_view name, const AdifReader& reader) {
  // The second test guards the dereference below.
  if (reader.skipped() == 0 || !reader.first_skipped()) return {};
  const AdifPlace& first = *reader.first_skipped();
  const std::uint64_t count = reader.skipped();
  std::string line = std::string(program_name(Program::monitor)) + ": " + std::to_string(count) +
                     (count == 1 ? " record" : " records") + " of the log " + error_name(name) +
                     (count == 1 ? " could not be read and was skipped; it is at line "
                                 : " could not be read and were skipped; the first at line ") +
                     std::to_string(first.line) + " (record " + std::to_string(first.record) +
                     ", byte " + std::to_string(first.offset) + ")";
  return line;
}

}  // namespace zeq
