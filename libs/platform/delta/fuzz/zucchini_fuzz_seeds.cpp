// Writes the fuzzer's first corpus into the folder given: small valid patches in the fuzzer's
// input layout (flag byte, u16 old length, old file, patch), from which it mutates.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_buffer(Bytes& out, const Bytes& b) {
  put32(out, static_cast<std::uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

struct Element {
  std::uint32_t old_offset, old_length, new_offset, new_length;
  Bytes src, dst, length, extra, delta_offsets, delta_diffs;
};

// A patch of raw elements; the old CRC is left 0 for the fuzzer's bit 0 to fill in, the new
// one given.
Bytes patch(std::uint32_t type, std::uint32_t old_size, std::uint32_t new_size,
            std::uint32_t new_crc, const std::vector<Element>& elements) {
  Bytes out = {'Z', 'u', 'c', 'c'};
  put16(out, 1);
  put16(out, 0);
  for (std::uint32_t v : {old_size, 0u, new_size, new_crc, type}) put32(out, v);
  put32(out, static_cast<std::uint32_t>(elements.size()));
  for (const Element& e : elements) {
    for (std::uint32_t v : {e.old_offset, e.old_length, e.new_offset, e.new_length, 0u}) {
      put32(out, v);
    }
    put16(out, 1);
    for (const Bytes* b : {&e.src, &e.dst, &e.length, &e.extra, &e.delta_offsets, &e.delta_diffs}) {
      put_buffer(out, *b);
    }
    put32(out, 0);  // reference delta
    put32(out, 0);  // pool count
  }
  return out;
}

Bytes input(std::uint8_t flags, const std::string& old, const Bytes& p) {
  Bytes out = {flags};
  put16(out, static_cast<std::uint16_t>(old.size()));
  out.insert(out.end(), old.begin(), old.end());
  out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zucchini_fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  // "ABCDEFGHIJ" to "NEW:CEEFG-ABA!" (CRC-32 0082f6b9): two equivalences, extra data, raw delta.
  const Element one{0,
                    10,
                    0,
                    14,
                    {0x04, 0x0D},
                    {0x04, 0x01},
                    {0x05, 0x03},
                    {'N', 'E', 'W', ':', '-', '!'},
                    {0x01, 0x05},
                    {0x01, 0xFE}};
  // Two elements tiling "HEAD" + "FFGH!" against "ABCDEFGHIJ": old "EFGH" copied, its first
  // byte raised by one; the new CRC-32 is left 0 for the fuzzer's bit 2 to fill in.
  const Element head{0, 10, 0, 4, {}, {}, {}, {'H', 'E', 'A', 'D'}, {}, {}};
  const Element body{2, 8, 4, 5, {0x04}, {0x00}, {0x04}, {'!'}, {0x00}, {0x01}};

  const std::vector<Bytes> seeds = {
      input(1 | 4, "ABCDEFGHIJ", patch(0, 10, 14, 0x0082F6B9, {one})),
      input(1 | 4, "ABCDEFGHIJ", patch(2, 10, 9, 0, {head, body})),
      input(1, "", patch(2, 0, 0, 0, {})),
  };
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream(dir / ("seed-" + std::to_string(i)), std::ios::binary)
        .write(reinterpret_cast<const char*>(seeds[i].data()),
               static_cast<std::streamsize>(seeds[i].size()));
  }
  return 0;
}
