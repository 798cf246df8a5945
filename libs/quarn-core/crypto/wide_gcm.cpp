#include "quarn-core/crypto/wide_gcm.hpp"

// g++ 12 warns of the unset source register inside its own 512-bit broadcast and extract
// intrinsics, where none is read.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>
#include <openssl/crypto.h>

#include <cstring>

// Everything here runs only where available() said so: the units it needs are named per function.
#define WIDE_GCM_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,vaes,vpclmulqdq,aes,pclmul,ssse3,sse4.1")))

namespace quarn {

// The hash works on blocks with their bytes reversed (so that the field's bit order is the
// register's), and multiplies by the hash key's powers each taken times x beforehand, which
// saves the product's one-bit shift; the counter is kept reversed too, so that its 32 bits are
// the low lane a vector add increments.
struct WideGcm::State {
  __m128i rk[15];        // AES-256 round keys
  __m128i hpow[16];      // hpow[i]: H^(i+1), reversed, times x
  __m128i y;             // the hash so far, reversed
  __m128i tag_mask;      // E(K, J0)
  __m128i ctr;           // the next counter block, reversed
  std::uint8_t ks[16];   // the key stream of a block taken in part
  std::uint8_t yb[16];   // that block's hash input so far: y, in bytes, with its ciphertext
  std::uint64_t total;   // bytes decrypted
  unsigned used;         // bytes of that block taken
  bool partial;          // a block is taken in part
};

static_assert(sizeof(WideGcm::State) <= 1152 && alignof(WideGcm::State) <= 64);

namespace {

WideGcm::State& state_of(std::array<std::uint8_t, 1152>& bytes) {
  return *reinterpret_cast<WideGcm::State*>(bytes.data());
}

WIDE_GCM_TARGET inline __m128i reversed_mask() {
  return _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

WIDE_GCM_TARGET inline __m128i reverse(__m128i x) {
  return _mm_shuffle_epi8(x, reversed_mask());
}

// The 256-bit carry-less product of a and b.
WIDE_GCM_TARGET inline void multiply(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
  const __m128i p0 = _mm_clmulepi64_si128(a, b, 0x00);
  const __m128i p1 = _mm_clmulepi64_si128(a, b, 0x11);
  const __m128i m =
      _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
  lo = _mm_xor_si128(p0, _mm_slli_si128(m, 8));
  hi = _mm_xor_si128(p1, _mm_srli_si128(m, 8));
}

// A product with a key taken times x, reduced modulo x^128 + x^7 + x^2 + x + 1.
WIDE_GCM_TARGET inline __m128i reduce(__m128i lo, __m128i hi) {
  __m128i t = _mm_slli_epi64(lo, 1);
  t = _mm_xor_si128(t, lo);
  t = _mm_slli_epi64(t, 5);
  t = _mm_xor_si128(t, lo);
  t = _mm_slli_epi64(t, 57);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(t, 8));
  t = _mm_srli_epi64(lo, 5);
  t = _mm_xor_si128(t, lo);
  t = _mm_srli_epi64(t, 1);
  t = _mm_xor_si128(t, lo);
  t = _mm_srli_epi64(t, 1);
  hi = _mm_xor_si128(hi, t);
  return _mm_xor_si128(hi, lo);
}

WIDE_GCM_TARGET inline __m128i gf_multiply(__m128i a, __m128i key_times_x) {
  __m128i lo, hi;
  multiply(a, key_times_x, lo, hi);
  return reduce(lo, hi);
}

// h times x, in the reversed form: a one-bit rotation, and the polynomial where a bit fell off.
WIDE_GCM_TARGET inline __m128i times_x(__m128i h) {
  const __m128i carries = _mm_srli_epi64(h, 63);
  const __m128i shifted = _mm_or_si128(_mm_slli_epi64(h, 1), _mm_shuffle_epi32(carries, 0x4e));
  const __m128i top = _mm_srai_epi32(_mm_shuffle_epi32(h, 0xff), 31);
  return _mm_xor_si128(
      shifted, _mm_and_si128(top, _mm_set_epi64x(static_cast<long long>(0xC200000000000000ULL), 0)));
}

// One round key from the one two before it and the key-generation assist of the one before:
// its word 3 (0xff) for the even keys, word 2 (0xaa) for the odd ones.
template <int Word>
WIDE_GCM_TARGET inline __m128i expand(__m128i k, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, Word);
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, assist);
}

WIDE_GCM_TARGET void expand_key(const std::uint8_t* key, __m128i* rk) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
#define WIDE_GCM_ROUND(i, rcon)                                               \
  rk[i] = expand<0xff>(rk[i - 2], _mm_aeskeygenassist_si128(rk[i - 1], rcon)); \
  if ((i) < 14) rk[(i) + 1] = expand<0xaa>(rk[i - 1], _mm_aeskeygenassist_si128(rk[i], 0));
  WIDE_GCM_ROUND(2, 0x01)
  WIDE_GCM_ROUND(4, 0x02)
  WIDE_GCM_ROUND(6, 0x04)
  WIDE_GCM_ROUND(8, 0x08)
  WIDE_GCM_ROUND(10, 0x10)
  WIDE_GCM_ROUND(12, 0x20)
  WIDE_GCM_ROUND(14, 0x40)
#undef WIDE_GCM_ROUND
}

WIDE_GCM_TARGET inline __m128i encrypt_block(const __m128i* rk, __m128i b) {
  b = _mm_xor_si128(b, rk[0]);
  for (int r = 1; r < 14; ++r) b = _mm_aesenc_si128(b, rk[r]);
  return _mm_aesenclast_si128(b, rk[14]);
}

WIDE_GCM_TARGET inline __m128i next_counter(__m128i& ctr) {
  const __m128i block = reverse(ctr);
  ctr = _mm_add_epi32(ctr, _mm_set_epi32(0, 0, 0, 1));
  return block;
}

// Four keys in the lanes of one register, the first in the lowest.
WIDE_GCM_TARGET inline __m512i lanes(__m128i a, __m128i b, __m128i c, __m128i d) {
  __m512i z = _mm512_castsi128_si512(a);
  z = _mm512_inserti32x4(z, b, 1);
  z = _mm512_inserti32x4(z, c, 2);
  return _mm512_inserti32x4(z, d, 3);
}

WIDE_GCM_TARGET inline __m128i fold(__m512i z) {
  const __m256i t = _mm256_xor_si256(_mm512_castsi512_si256(z), _mm512_extracti64x4_epi64(z, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

// Ends the block taken in part: its hash input, zero-padded, goes into the hash.
WIDE_GCM_TARGET void close_partial(WideGcm::State& s) {
  s.y = gf_multiply(reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.yb))), s.hpow[0]);
  s.partial = false;
  s.used = 0;
}

WIDE_GCM_TARGET void take_bytes(WideGcm::State& s, const std::uint8_t*& in, std::size_t& n,
                                std::uint8_t*& out) {
  while (n > 0 && s.used < 16) {
    const std::uint8_t c = *in++;
    *out++ = static_cast<std::uint8_t>(c ^ s.ks[s.used]);
    s.yb[s.used] ^= c;
    ++s.used;
    --n;
  }
  if (s.used == 16) close_partial(s);
}

// Sixteen blocks a step: four registers of four counter blocks through the AES rounds, and the
// sixteen ciphertext blocks multiplied by H^16 ... H^1 and summed before one reduction.
WIDE_GCM_TARGET void decrypt_wide(WideGcm::State& s, const std::uint8_t*& in, std::size_t& n,
                                  std::uint8_t*& out) {
  const __m512i rev = _mm512_broadcast_i32x4(reversed_mask());
  __m512i rk[15];
  for (int i = 0; i < 15; ++i) rk[i] = _mm512_broadcast_i32x4(s.rk[i]);
  const __m128i* h = s.hpow;
  const __m512i h0 = lanes(h[15], h[14], h[13], h[12]);
  const __m512i h1 = lanes(h[11], h[10], h[9], h[8]);
  const __m512i h2 = lanes(h[7], h[6], h[5], h[4]);
  const __m512i h3 = lanes(h[3], h[2], h[1], h[0]);
  const __m512i four = _mm512_set_epi32(0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4);
  __m512i ctr = _mm512_add_epi32(_mm512_broadcast_i32x4(s.ctr),
                                 _mm512_set_epi32(0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0));
  __m128i y = s.y;
  while (n >= 256) {
    __m512i k0 = _mm512_shuffle_epi8(ctr, rev);
    ctr = _mm512_add_epi32(ctr, four);
    __m512i k1 = _mm512_shuffle_epi8(ctr, rev);
    ctr = _mm512_add_epi32(ctr, four);
    __m512i k2 = _mm512_shuffle_epi8(ctr, rev);
    ctr = _mm512_add_epi32(ctr, four);
    __m512i k3 = _mm512_shuffle_epi8(ctr, rev);
    ctr = _mm512_add_epi32(ctr, four);
    k0 = _mm512_xor_si512(k0, rk[0]);
    k1 = _mm512_xor_si512(k1, rk[0]);
    k2 = _mm512_xor_si512(k2, rk[0]);
    k3 = _mm512_xor_si512(k3, rk[0]);
    const __m512i x0 = _mm512_loadu_si512(in);
    const __m512i x1 = _mm512_loadu_si512(in + 64);
    const __m512i x2 = _mm512_loadu_si512(in + 128);
    const __m512i x3 = _mm512_loadu_si512(in + 192);
    const __m512i g0 = _mm512_xor_si512(_mm512_shuffle_epi8(x0, rev), _mm512_zextsi128_si512(y));
    const __m512i g1 = _mm512_shuffle_epi8(x1, rev);
    const __m512i g2 = _mm512_shuffle_epi8(x2, rev);
    const __m512i g3 = _mm512_shuffle_epi8(x3, rev);
    for (int r = 1; r < 14; ++r) {
      k0 = _mm512_aesenc_epi128(k0, rk[r]);
      k1 = _mm512_aesenc_epi128(k1, rk[r]);
      k2 = _mm512_aesenc_epi128(k2, rk[r]);
      k3 = _mm512_aesenc_epi128(k3, rk[r]);
    }
    __m512i lo = _mm512_clmulepi64_epi128(g0, h0, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(g0, h0, 0x11);
    __m512i mid = _mm512_xor_si512(_mm512_clmulepi64_epi128(g0, h0, 0x01),
                                   _mm512_clmulepi64_epi128(g0, h0, 0x10));
#define WIDE_GCM_SUM(g, hk)                                                              \
  lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(g, hk, 0x00));                      \
  hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(g, hk, 0x11));                      \
  mid = _mm512_xor_si512(mid, _mm512_xor_si512(_mm512_clmulepi64_epi128(g, hk, 0x01),   \
                                               _mm512_clmulepi64_epi128(g, hk, 0x10)));
    WIDE_GCM_SUM(g1, h1)
    WIDE_GCM_SUM(g2, h2)
    WIDE_GCM_SUM(g3, h3)
#undef WIDE_GCM_SUM
    k0 = _mm512_aesenclast_epi128(k0, rk[14]);
    k1 = _mm512_aesenclast_epi128(k1, rk[14]);
    k2 = _mm512_aesenclast_epi128(k2, rk[14]);
    k3 = _mm512_aesenclast_epi128(k3, rk[14]);
    _mm512_storeu_si512(out, _mm512_xor_si512(k0, x0));
    _mm512_storeu_si512(out + 64, _mm512_xor_si512(k1, x1));
    _mm512_storeu_si512(out + 128, _mm512_xor_si512(k2, x2));
    _mm512_storeu_si512(out + 192, _mm512_xor_si512(k3, x3));
    const __m128i m = fold(mid);
    y = reduce(_mm_xor_si128(fold(lo), _mm_slli_si128(m, 8)),
               _mm_xor_si128(fold(hi), _mm_srli_si128(m, 8)));
    in += 256;
    out += 256;
    n -= 256;
  }
  s.y = y;
  s.ctr = _mm512_castsi512_si128(ctr);
}

WIDE_GCM_TARGET void start_message(WideGcm::State& s, const std::uint8_t* key,
                                   const std::uint8_t* nonce) {
  expand_key(key, s.rk);
  const __m128i hash_key = reverse(encrypt_block(s.rk, _mm_setzero_si128()));
  const __m128i h1 = times_x(hash_key);
  __m128i power = hash_key;
  s.hpow[0] = h1;
  for (int i = 1; i < 16; ++i) {
    power = gf_multiply(power, h1);
    s.hpow[i] = times_x(power);
  }
  std::uint8_t j0[16];
  std::memcpy(j0, nonce, 12);
  j0[12] = 0;
  j0[13] = 0;
  j0[14] = 0;
  j0[15] = 1;
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j0));
  s.tag_mask = encrypt_block(s.rk, first);
  s.ctr = _mm_add_epi32(reverse(first), _mm_set_epi32(0, 0, 0, 1));
  s.y = _mm_setzero_si128();
  s.total = 0;
  s.used = 0;
  s.partial = false;
}

WIDE_GCM_TARGET void decrypt_message(WideGcm::State& s, const std::uint8_t* in, std::size_t n,
                                     std::uint8_t* out) {
  s.total += n;
  if (s.partial) take_bytes(s, in, n, out);
  if (n >= 256) decrypt_wide(s, in, n, out);
  while (n >= 16) {
    const __m128i ks = encrypt_block(s.rk, next_counter(s.ctr));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(ks, x));
    s.y = gf_multiply(_mm_xor_si128(s.y, reverse(x)), s.hpow[0]);
    in += 16;
    out += 16;
    n -= 16;
  }
  if (n > 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.ks), encrypt_block(s.rk, next_counter(s.ctr)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.yb), reverse(s.y));
    s.partial = true;
    s.used = 0;
    take_bytes(s, in, n, out);
  }
}

WIDE_GCM_TARGET bool finish_message(WideGcm::State& s, const std::uint8_t* tag) {
  if (s.partial) close_partial(s);
  const __m128i lengths = _mm_set_epi64x(0, static_cast<long long>(s.total * 8));
  const __m128i y = gf_multiply(_mm_xor_si128(s.y, lengths), s.hpow[0]);
  std::uint8_t expected[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(expected), _mm_xor_si128(reverse(y), s.tag_mask));
  return CRYPTO_memcmp(expected, tag, sizeof expected) == 0;
}

}  // namespace

bool WideGcm::available() {
  static const bool yes = [] {
    // GCC's CPU check reports the AVX-512 units only where the system also saves their
    // registers (XCR0), so this is both checks.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vaes") &&
           __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("aes") &&
           __builtin_cpu_supports("pclmul");
  }();
  return yes;
}

void WideGcm::start(const std::array<std::uint8_t, 32>& key,
                    const std::array<std::uint8_t, 12>& nonce) {
  start_message(state_of(state_), key.data(), nonce.data());
}

void WideGcm::decrypt(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  decrypt_message(state_of(state_), in, n, out);
}

bool WideGcm::finish(const std::uint8_t* tag) {
  return finish_message(state_of(state_), tag);
}

}  // namespace quarn
