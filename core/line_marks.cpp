// Undoing PARMRK marks: a small state machine carried across reads.
#include "line_marks.h"

#include <cstddef>
#include <vector>

namespace zeq {

LineMarkDecoder::Result LineMarkDecoder::decode(std::string_view bytes,
                                                std::optional<LineCounts> counts) {
  Result r;
  r.data.reserve(bytes.size());
  std::string marked;  // the bytes of this read's marks
  std::vector<std::size_t> where_marked;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    switch (mark_) {
      case Mark::none:
        if (b == 0377) {
          mark_ = Mark::escape;
        } else {
          r.data.push_back(c);
        }
        break;
      case Mark::escape:
        if (b == 0377) {
          r.data.push_back(c);
          mark_ = Mark::none;
        } else if (b == 0) {
          mark_ = Mark::escape_zero;
        } else {
          // Not a mark the driver makes; pass both bytes on rather than lose one.
          r.data.push_back('\377');
          r.data.push_back(c);
          mark_ = Mark::none;
        }
        break;
      case Mark::escape_zero:
        where_marked.push_back(r.data.size());
        marked.push_back(c);
        mark_ = Mark::none;
        break;
    }
  }
  if (counts && counts_) {
    r.fault = counts->frame != counts_->frame || counts->brk != counts_->brk ||
              counts->overrun != counts_->overrun || counts->buf_overrun != counts_->buf_overrun;
  } else if (!marked.empty()) {
    r.fault = !parity_checked_ || marked.find('\0') != std::string::npos;
  }
  if (counts) counts_ = counts;
  if (!r.fault) {
    // Parity errors only: their bytes go back where they arrived.
    for (std::size_t i = where_marked.size(); i-- > 0;) {
      r.data.insert(r.data.begin() + static_cast<std::ptrdiff_t>(where_marked[i]), marked[i]);
    }
  }
  return r;
}

}  // namespace zeq
