/*
 * Appends CBOR items to a byte buffer, with head() writing the type and number that start each
 * sized item. Calls chain, and the caller keeps the structure right: nothing here counts items or
 * matches end() to an open container.
 */
#include "cbor_writer.hpp"

namespace depot_builder {

void CborWriter::head(std::uint8_t major, std::uint64_t v, unsigned width) {
  const auto m = static_cast<std::uint8_t>(major << 5);
  // Width 0 picks the shortest form: 500 needs two bytes, so as an unsigned integer it becomes 19
  // 01 F4. A wider width forces a longer form than needed.
  if (width == 0) width = v < 24 ? 0 : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8;
  switch (width) {
    case 0:
      out_.push_back(static_cast<std::uint8_t>(m | v));
      return;
    case 1:
      out_.push_back(m | 24);
      break;
    case 2:
      out_.push_back(m | 25);
      break;
    case 4:
      out_.push_back(m | 26);
      break;
    default:
      out_.push_back(m | 27);
      width = 8;
      break;
  }
  for (unsigned i = width; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

CborWriter& CborWriter::uint(std::uint64_t v, unsigned width) {
  head(0, v, width);
  return *this;
}
// CBOR stores a negative number n as -1 - n, so -500 is passed as 499.
CborWriter& CborWriter::negative(std::uint64_t minus_one) {
  head(1, minus_one);
  return *this;
}
CborWriter& CborWriter::text(std::string_view s) {
  head(3, s.size());
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}
CborWriter& CborWriter::bytes(std::span<const std::uint8_t> b) {
  head(2, b.size());
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}
CborWriter& CborWriter::array(std::uint64_t n) {
  head(4, n);
  return *this;
}
// Counts pairs, so 2n items must follow.
CborWriter& CborWriter::map(std::uint64_t n) {
  head(5, n);
  return *this;
}
CborWriter& CborWriter::indefinite_array() {
  out_.push_back(0x9F);
  return *this;
}
CborWriter& CborWriter::indefinite_map() {
  out_.push_back(0xBF);
  return *this;
}
CborWriter& CborWriter::end() {
  out_.push_back(0xFF);
  return *this;
}
CborWriter& CborWriter::boolean(bool b) {
  out_.push_back(b ? 0xF5 : 0xF4);
  return *this;
}
CborWriter& CborWriter::null() {
  out_.push_back(0xF6);
  return *this;
}
CborWriter& CborWriter::undefined() {
  out_.push_back(0xF7);
  return *this;
}
CborWriter& CborWriter::raw(std::span<const std::uint8_t> b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

}  // namespace depot_builder
