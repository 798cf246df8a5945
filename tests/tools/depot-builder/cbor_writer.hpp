#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace depot_builder {

// A small CBOR encoder for the manifests this tool publishes: shortest integer forms unless a
// width is asked for (tests use that to write fixtures the decoder must refuse).
class CborWriter {
 public:
  // 0: shortest; 1, 2, 4 or 8: that many argument bytes.
  CborWriter& uint(std::uint64_t v, unsigned width = 0);
  CborWriter& negative(std::uint64_t minus_one);
  CborWriter& text(std::string_view s);
  CborWriter& bytes(std::span<const std::uint8_t> b);
  CborWriter& array(std::uint64_t n);
  CborWriter& map(std::uint64_t n);
  CborWriter& indefinite_array();
  CborWriter& indefinite_map();
  CborWriter& end();  // the break of an indefinite item
  CborWriter& boolean(bool b);
  CborWriter& null();
  CborWriter& undefined();
  CborWriter& raw(std::span<const std::uint8_t> b);

  const std::vector<std::uint8_t>& data() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void head(std::uint8_t major, std::uint64_t v, unsigned width = 0);
  std::vector<std::uint8_t> out_;
};

}  // namespace depot_builder
