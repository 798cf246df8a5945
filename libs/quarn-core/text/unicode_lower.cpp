#include "quarn-core/text/unicode_lower.hpp"

#include <locale.h>
#include <wctype.h>

#include "platform/text/utf8.hpp"

namespace quarn {

namespace {

// The C.UTF-8 locale carries the Unicode case tables whatever the process's own locale is.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  namespace t = orvane::platform::text;
  std::string out;
  out.reserve(text.size());
  const locale_t loc = utf8_locale();
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      text.remove_prefix(1);
      continue;
    }
    const std::size_t n = t::valid_sequence_length(text);
    if (n == 0) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    std::size_t len = 0;
    const char32_t cp = t::decode_first(text, len);
    const char32_t lower = loc != static_cast<locale_t>(nullptr)
                               ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc))
                               : cp;
    t::append_utf8(out, lower);
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace quarn
