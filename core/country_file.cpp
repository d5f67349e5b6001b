// Reading cty.dat and cty.csv into the tables of prefixes and exact calls,
// and placing a call by them.
#include "country_file.h"

#include <algorithm>
#include <array>
#include <utility>

#include "error.h"
#include "text.h"

namespace zeq {

namespace {

// The longest call place() looks at; the file's longest exact call is 14.
constexpr std::size_t max_call = 40;
// The most parts between slashes a call may have.
constexpr std::size_t max_parts = 8;

// These codes are in capitals because continent_of raises its text to capitals before comparing.
constexpr std::string_view continents[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};

// Both cases pass here, so callers that build keys raise the letters to capitals afterwards. The
// slash counts as a call character because primary prefixes and exact calls may contain one.
bool is_call_character(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/';
}

// A whole number of one to four digits within [low, high].
std::optional<int> number_in(std::string_view text, int low, int high) {
  // Four digits at most keep the value at 9999 or below, so the sum cannot overflow. Empty text is
  // refused here, since the loop would otherwise read it as 0.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// A decimal as the file writes latitudes, longitudes and offsets: a sign,
// digits, and a point with digits after it.
bool is_decimal(std::string_view text) {
  // Only one sign is taken off; a second one stays in the whole part and fails the digit test.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  // Digits are required on both sides of a point: "-51.63" splits into "51" and "63" and passes,
  // while ".5" and "5." are refused.
  if (whole.empty() || whole.size() > 6) return false;
  if (!std::all_of(whole.begin(), whole.end(), is_digit)) return false;
  if (point == std::string_view::npos) return true;
  const std::string_view fraction = text.substr(point + 1);
  return !fraction.empty() && fraction.size() <= 8 &&
         std::all_of(fraction.begin(), fraction.end(), is_digit);
}

// A result has exactly two capitals, which lets callers copy its characters 0 and 1 without
// checking the length.
std::optional<std::string> continent_of(std::string_view text) {
  const std::string code = upper_ascii(text);
  for (std::string_view known : continents) {
    if (code == known) return code;
  }
  return std::nullopt;
}

// A name is text to show: no control characters in it.
bool is_name(std::string_view text) {
  if (text.empty()) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Without the cast, a byte of 0x80 or more would be negative where char is signed and would
    // count as a control. Such bytes are accepted in a name.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A primary prefix: call characters, after a '*' for a WAE-only entity.
bool is_primary_prefix(std::string_view text) {
  // Only a leading '*' is dropped. A '*' with nothing after it is refused, and so is one further
  // on, as it is no call character.
  if (!text.empty() && text.front() == '*') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), is_call_character);
}

// The suffixes of a call that say how it works, not where.
bool says_how(std::string_view part) {
  // A single digit answers false here, though it is all digits: place() reads it as a move to
  // another call area. Parts are compared in capitals, so the caller must have raised them first.
  if (part.size() == 1) return part[0] >= 'A' && part[0] <= 'Z';
  if (part == "QRP" || part == "QRPP" || part == "LH" || part == "AE" || part == "AG") return true;
  return std::all_of(part.begin(), part.end(), is_digit);
}

bool is_single_digit(std::string_view part) {
  return part.size() == 1 && is_digit(part[0]);
}

}  // namespace

// Builds a CountryFile line by line, raising at the first bad entry.
class CountryFileReader {
 public:
  explicit CountryFileReader(std::string_view name) : name_(name) {}

  // Walks the text one line at a time, with in_aliases telling whether a cty.dat list is still
  // open. The result is moved out at the end, so a reader serves for one text only.
  CountryFile read(std::string_view text) {
    if (text.size() > max_country_file_bytes) {
      Error error(err::country_too_large, Where::current().line());
      error.about(Subject{Subject::Kind::file, name_});
      throw error;
    }
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first entity's first
    // field.
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
    enum class Form { unknown, dat, csv } form = Form::unknown;
    bool in_aliases = false;
    int header_line = 0;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      // Counted before the line is looked at, blank lines included, so a fault names the line as
      // an editor numbers it, from 1.
      ++line_;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (in_aliases) {
        // Inside a list a line is never tested for being a header or blank. A blank one yields no
        // alias and no ';', so the list stays open.
        in_aliases = !dat_aliases(line);
        continue;
      }
      const std::string_view body = trimmed(line);
      if (body.empty()) continue;
      // The form is settled once, by the first line with text. Later lines must keep to it, as
      // they are parsed by that form's rules alone.
      if (form == Form::unknown) {
        if (body.ends_with(':')) {
          form = Form::dat;
        } else if (body.ends_with(';')) {
          form = Form::csv;
        } else {
          fault();
        }
      }
      if (form == Form::dat) {
        dat_header(body);
        header_line = line_;
        in_aliases = true;
      } else {
        csv_line(body);
      }
    }
    if (in_aliases) {
      // The text ended inside a list. The last line would say little about where, so the fault is
      // moved back to the header that opened it.
      line_ = header_line;
      fault();
    }
    // A text holding only WAE entities ends here too, as those are never put into entities_.
    if (file_.entities_.empty()) {
      line_ = 0;
      fault();
    }
    file_.records_.shrink_to_fit();
    file_.keys_.shrink_to_fit();
    return std::move(file_);
  }

 private:
  // Does not return, so a caller may use an optional right after testing it and calling this.
  [[noreturn]] void fault(Where where = Where::current()) const {
    Error error(err::country_bad_entry, where.line());
    error.about(Subject{Subject::Kind::file, name_, 0, line_});
    throw error;
  }

  // The fields an entity's header gives, in the file's text.
  struct Header {
    // These are views into the text given to read(). What outlives the parse must be copied out of
    // them, as begin_entity does for the name, prefix and continent.
    std::string_view name, cq, itu, continent, latitude, longitude, offset, prefix;
    std::optional<std::string_view> dxcc;  // cty.csv's
  };

  // Takes the entity of a header; its aliases go to it, or nowhere for a
  // WAE-only entity (read all the same, so that a fault in them is found).
  void begin_entity(const Header& header) {
    Entity entity;
    entity.name = std::string(trimmed(header.name));
    std::string_view prefix = trimmed(header.prefix);
    const auto cq = number_in(trimmed(header.cq), 1, 40);
    const auto itu = number_in(trimmed(header.itu), 1, 90);
    const auto continent = continent_of(trimmed(header.continent));
    // The fields are checked before defaults_ or the tables change. Latitude, longitude and offset
    // are checked for form only and then dropped. The test that the prefix is not empty also lets
    // front() be used below.
    if (!is_name(entity.name) || !is_primary_prefix(prefix) || !cq || !itu || !continent ||
        !is_decimal(trimmed(header.latitude)) || !is_decimal(trimmed(header.longitude)) ||
        !is_decimal(trimmed(header.offset))) {
      fault();
    }
    if (header.dxcc) {
      const auto dxcc = number_in(trimmed(*header.dxcc), 0, 9999);
      if (!dxcc) fault();
      entity.dxcc = *dxcc;
    }
    const bool wae_only = prefix.front() == '*';
    if (wae_only) prefix.remove_prefix(1);
    entity.prefix = std::string(prefix);
    entity.continent = *continent;
    entity.cq_zone = *cq;
    entity.itu_zone = *itu;
    defaults_.continent[0] = entity.continent[0];
    defaults_.continent[1] = entity.continent[1];
    defaults_.cq_zone = static_cast<std::uint8_t>(*cq);
    defaults_.itu_zone = static_cast<std::uint8_t>(*itu);
    // This is the index the entity gets from push_back below. For a WAE-only entity it belongs to
    // nothing yet, which does no harm because keep_ stops its aliases from being added.
    defaults_.entity = static_cast<std::uint32_t>(file_.entities_.size());
    keep_ = !wae_only;
    if (!keep_) return;
    // The index is taken before push_back, so it is the new entity's own; emplace leaves an
    // earlier entity with the same prefix in place. This map serves only entity_by_prefix: place()
    // finds a primary prefix only if the alias list holds it too.
    file_.by_prefix_.emplace(upper_ascii(entity.prefix), file_.entities_.size());
    // Number 0 means that none was given, so it is not indexed and entity_by_dxcc(0) finds
    // nothing.
    if (entity.dxcc != 0) file_.by_dxcc_.emplace(entity.dxcc, file_.entities_.size());
    file_.entities_.push_back(std::move(entity));
  }

  // One alias of the current entity: [=]CALL then its overrides.
  void alias(std::string_view text) {
    // The '=' is taken off but remembered in the flag, which keeps a whole call apart from a
    // prefix of the same letters.
    const bool whole_call = text.starts_with('=');
    if (whole_call) text.remove_prefix(1);
    const std::size_t end = text.find_first_of("([{<~");
    const std::string_view call = text.substr(0, end);
    if (call.empty() || !std::all_of(call.begin(), call.end(), is_call_character)) fault();
    CountryFile::Entry entry = defaults_;
    text.remove_prefix(call.size());
    while (!text.empty()) {
      const char open = text.front();
      const char close = open == '('   ? ')'
                         : open == '[' ? ']'
                         : open == '{' ? '}'
                         : open == '<' ? '>'
                         : open == '~' ? '~'
                                       : '\0';
      // The search starts at 1 because '~' closes itself and would otherwise match its own
      // opening. A character that opens nothing gives '\0' and ends in the same fault as a missing
      // close.
      const std::size_t shut = close ? text.find(close, 1) : std::string_view::npos;
      if (shut == std::string_view::npos) fault();
      const std::string_view inside = text.substr(1, shut - 1);
      text.remove_prefix(shut + 1);
      if (open == '(') {
        const auto cq = number_in(inside, 1, 40);
        if (!cq) fault();
        entry.cq_zone = static_cast<std::uint8_t>(*cq);
      } else if (open == '[') {
        const auto itu = number_in(inside, 1, 90);
        if (!itu) fault();
        entry.itu_zone = static_cast<std::uint8_t>(*itu);
      } else if (open == '{') {
        const auto continent = continent_of(inside);
        if (!continent) fault();
        entry.continent[0] = (*continent)[0];
        entry.continent[1] = (*continent)[1];
      } else if (open == '<') {
        // Both halves are checked so that a damaged entry is reported, but neither is kept.
        const std::size_t slash = inside.find('/');
        if (slash == std::string_view::npos || !is_decimal(inside.substr(0, slash)) ||
            !is_decimal(inside.substr(slash + 1))) {
          fault();
        }
      } else if (!is_decimal(inside)) {
        fault();
      }
    }
    // A key longer than any call place() looks at could never be found.
    if (!keep_ || call.size() > max_call) return;
    // The test above bounds the length to max_call, so the key fits this buffer. add() copies the
    // characters, so the buffer may go when this returns.
    char key[max_call];
    std::transform(call.begin(), call.end(), key, [](char c) { return upper_ascii(c); });
    file_.add(std::string_view(key, call.size()), whole_call, entry);
  }

  // Aliases separated by `separator` (blanks where it is ' ').
  void aliases(std::string_view list, char separator) {
    while (!list.empty()) {
      std::size_t end = separator == ' ' ? list.find_first_of(" \t") : list.find(separator);
      const std::string_view piece = trimmed(list.substr(0, end));
      // Empty pieces are skipped, so several blanks in a row, or a comma at the end of a line, add
      // nothing and raise no fault.
      if (!piece.empty()) alias(piece);
      list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    }
  }

  void dat_header(std::string_view line) {
    std::array<std::string_view, 8> fields;
    for (std::string_view& field : fields) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) fault();
      field = line.substr(0, colon);
      line.remove_prefix(colon + 1);
    }
    // Anything but blanks after the eighth colon is a fault, so a ninth field is not silently
    // ignored.
    if (!trimmed(line).empty()) fault();
    begin_entity(Header{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6],
                        fields[7], std::nullopt});
  }

  // One line of a cty.dat's alias list; true when it is the last.
  bool dat_aliases(std::string_view line) {
    const std::size_t end = line.find(';');
    // Text after the ';' would be lost, since the next line is read as a new header; it is refused
    // instead.
    if (end != std::string_view::npos && !trimmed(line.substr(end + 1)).empty()) fault();
    aliases(line.substr(0, end), ',');
    return end != std::string_view::npos;
  }

  void csv_line(std::string_view line) {
    std::array<std::string_view, 10> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The first nine fields end at a comma, and the tenth takes the whole rest of the line.
      const std::size_t comma = i + 1 < fields.size() ? line.find(',') : line.size();
      if (comma == std::string_view::npos) fault();
      fields[i] = line.substr(0, comma);
      // For the tenth field comma + 1 lies one past the end, and remove_prefix must not be given
      // more than the view holds, hence the min.
      line.remove_prefix(std::min(line.size(), comma + 1));
    }
    std::string_view list = trimmed(fields[9]);
    if (!list.ends_with(';')) fault();
    list.remove_suffix(1);
    // A comma left in the list means there were more than ten fields, and a second ';' that the
    // list ended early.
    if (list.find_first_of(",;") != std::string_view::npos) fault();
    // The csv order differs from the header's: name is field 1, the zones 4 and 5, the continent
    // 3, the prefix 0 and the DXCC number 2.
    begin_entity(Header{fields[1], fields[4], fields[5], fields[3], fields[6], fields[7], fields[8],
                        fields[0], fields[2]});
    aliases(list, ' ');
  }

  std::string name_;
  int line_ = 0;
  CountryFile file_;
  // Set by begin_entity and copied by alias() for each alias, so an override on one does not carry
  // over to the next.
  CountryFile::Entry defaults_;
  bool keep_ = false;
};

CountryFile parse_country_file(std::string_view text, std::string_view name) {
  return CountryFileReader(name).read(text);
}

namespace {

// Both find() and add() must start from this slot with the same flag, or stored keys would not be
// found again.
std::size_t slot_of(std::string_view key, bool exact) {
  // FNV-1a, its start apart for exact calls so that a call and a prefix of
  // the same text fall apart.
  std::uint64_t hash = exact ? 0x84222325cbf29ce4u : 0xcbf29ce484222325u;
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  // The multiplication carries changes only upwards, while the table's mask keeps only the low
  // bits. Folding the high bits down lets them count in the choice of slot.
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

}  // namespace

// The returned pointer goes into records_ and is valid only until the next add(), which may move
// the records.
const CountryFile::Entry* CountryFile::find(std::string_view key, bool exact) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  // The table is at most half full, so every probe ends at an empty slot.
  for (std::size_t at = slot_of(key, exact) & mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0) return nullptr;
    const Record& record = records_[slot - 1];
    // The flag is compared along with the text because a prefix and an exact call of the same
    // letters are separate records that may share a run of slots.
    if (record.exact == exact && record.length == key.size() &&
        std::string_view(keys_).substr(record.offset, record.length) == key) {
      return &record.entry;
    }
  }
}

void CountryFile::add(std::string_view key, bool exact, const Entry& entry) {
  if (find(key, exact)) return;
  // Counts the record about to be added. The first makes 64 slots, and the 33rd, with 66 above 64,
  // doubles them to 128. The length stays a power of two, as the mask needs.
  if ((records_.size() + 1) * 2 > slots_.size()) {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
    const std::size_t mask = slots_.size() - 1;
    // A record's slot depends on the table's length, so the old ones are placed afresh. The
    // records and their keys stay where they are.
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const Record& record = records_[i];
      std::size_t at =
          slot_of(std::string_view(keys_).substr(record.offset, record.length), record.exact) &
          mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = slot_of(key, exact) & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = static_cast<std::uint32_t>(records_.size() + 1);
  // The offset is the length of keys_ before the append below, so the order of the two matters.
  // The reader passes keys of at most 40 characters, which fit the 8-bit length.
  records_.push_back(Record{static_cast<std::uint32_t>(keys_.size()),
                            static_cast<std::uint8_t>(key.size()), exact, entry});
  keys_.append(key);
  if (!exact) longest_prefix_length_ = std::max(longest_prefix_length_, key.size());
}

const CountryFile::Entry* CountryFile::longest_prefix(std::string_view part) const {
  // Tries the longest start first and shortens it by one. No stored prefix is longer than
  // longest_prefix_length_, so longer starts need no lookup. With only "K" and "KH6" stored,
  // "KH6XYZ" gives "KH6" and "KH7XY" gives "K".
  for (std::size_t n = std::min(part.size(), longest_prefix_length_); n > 0; --n) {
    if (const Entry* entry = find(part.substr(0, n), false)) return entry;
  }
  return nullptr;
}

Placement CountryFile::placement(const Entry& entry) const {
  // The length 2 is needed because the continent is stored without a closing null.
  return Placement{entry.entity, std::string(entry.continent, 2), entry.cq_zone, entry.itu_zone};
}

std::optional<Placement> CountryFile::place(std::string_view call) const {
  call = trimmed(call);
  // This bound is what lets the fixed buffers below, text and moved, hold the call.
  if (call.empty() || call.size() > max_call) return std::nullopt;
  char text[max_call];
  for (std::size_t i = 0; i < call.size(); ++i) {
    if (!is_call_character(call[i])) return std::nullopt;
    text[i] = upper_ascii(call[i]);
  }
  const std::string_view whole(text, call.size());
  const auto found = [this](const Entry* entry) -> std::optional<Placement> {
    if (!entry) return std::nullopt;
    return placement(*entry);
  };
  // Comes before the /MM and /AM test, so a call listed exactly with such a suffix is still
  // placed.
  if (const Entry* entry = find(whole, true)) return placement(*entry);

  std::array<std::string_view, max_parts> parts;
  std::size_t count = 0;
  for (std::string_view rest = whole; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Empty parts are dropped, so doubled, leading or trailing slashes make no part; a call of
    // slashes alone ends with a count of 0.
    if (!part.empty()) {
      if (count == parts.size()) return std::nullopt;
      parts[count++] = part;
    }
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  if (count == 0) return std::nullopt;
  // Starts at 1, since the first part is no suffix even if it reads MM or AM.
  for (std::size_t i = 1; i < count; ++i) {
    if (parts[i] == "MM" || parts[i] == "AM") return std::nullopt;
  }
  // Each suffix that says how the station works taken off the end in turn:
  // the exact list holds some calls with one (=3D2AG/P) and some without.
  while (count > 1 && says_how(parts[count - 1])) {
    --count;
    const std::string_view& last = parts[count - 1];
    // The parts point into text, so the end of the last one left gives the length of the call up
    // to there, slashes included. "3D2AG/P/QRP" is looked up as "3D2AG/P", 7 characters, and then
    // as "3D2AG", 5.
    const std::size_t length = static_cast<std::size_t>(last.data() + last.size() - text);
    if (const Entry* entry = find(std::string_view(text, length), true)) return placement(*entry);
  }
  // And those between the parts that say where.
  std::size_t kept = 1;
  for (std::size_t i = 1; i < count; ++i) {
    // Moves the kept parts forward in place; kept never passes i, so none is overwritten before it
    // is read. "W1ABC/P/4" leaves "W1ABC" and "4". The first part stays whatever it is.
    if (!says_how(parts[i])) parts[kept++] = parts[i];
  }
  count = kept;
  if (count == 1) return found(longest_prefix(parts[0]));

  if (count == 2 && is_single_digit(parts[1])) {
    const std::string_view home = parts[0];
    // The search starts at 1 because a digit in front belongs to the prefix itself: "3D2AG/4"
    // changes the '2' and becomes "3D4AG", not "4D2AG". In a run of digits the loop below goes on
    // to the last one.
    std::size_t digit = 1;
    while (digit < home.size() && !is_digit(home[digit])) ++digit;
    if (digit == home.size()) return found(longest_prefix(home));
    while (digit + 1 < home.size() && is_digit(home[digit + 1])) ++digit;
    char moved[max_call];
    // The digit is changed in a copy, as home is a view of text. Only prefixes are tried with the
    // moved call, not the exact list.
    std::copy(home.begin(), home.end(), moved);
    moved[digit] = parts[1][0];
    return found(longest_prefix(std::string_view(moved, home.size())));
  }

  // The part that says where: one that is a prefix of the file, else the
  // shortest; the first of equals. A lone digit among three parts or more
  // says nothing.
  std::size_t best = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (is_single_digit(parts[i])) continue;
    if (best == count) {
      best = i;
      continue;
    }
    const bool prefix = find(parts[i], false) != nullptr;
    const bool best_prefix = find(parts[best], false) != nullptr;
    // Being a prefix decides first, and length only between two of the same kind. In "W1ABC/KH6"
    // the second part wins if "KH6" is a stored prefix and "W1ABC" is not. Only a strictly shorter
    // part replaces the best, which keeps the first of equals.
    if (prefix != best_prefix ? prefix : parts[i].size() < parts[best].size()) best = i;
  }
  // Reached when three or more parts are all lone digits, as in "1/2/3".
  if (best == count) return std::nullopt;
  return found(longest_prefix(parts[best]));
}

std::optional<std::size_t> CountryFile::entity_by_prefix(std::string_view primary_prefix) const {
  // The keys were stored in capitals, so the text is raised the same way. A leading '*' is not
  // taken off, and with it nothing is found.
  const auto found = by_prefix_.find(upper_ascii(trimmed(primary_prefix)));
  if (found == by_prefix_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::size_t> CountryFile::entity_by_dxcc(int dxcc) const {
  const auto found = by_dxcc_.find(dxcc);
  if (found == by_dxcc_.end()) return std::nullopt;
  return found->second;
}

}  // namespace zeq
