/*
 * Turns an npm range text into lists of plain comparators and tests versions against them.
 * parse_range cleans the text and runs parse_node_range twice, once for matching without
 * pre-releases and once with them, since the rewrites give different bounds. Each run splits at
 * "||" into alternatives; parse_set rewrites an alternative into comparators that hold a full
 * version or none, and one that fails to parse fails the whole range. range_matches picks one of
 * the two lists and accepts a version when all comparators of at least one set hold.
 */
#include "kiv-core/semver/version_range.hpp"

#include "platform/text/utf8.hpp"
#include "platform/text/ascii.hpp"

// The desugaring follows npm's range grammar step by step, as string rewrites (hyphen ranges,
// operator and tilde/caret spacing, carets, tildes, x-ranges, stars, ">=0.0.0"), because users'
// ranges are written against npm's behaviour, odd corners included.
namespace kiv {

namespace {

constexpr std::size_t kMaxVersionLength = 256;
// Nothing is below 0.0.0-0, the lowest version in precedence, so this comparator matches no
// version. It is recognised by its text in ParsedComparator::value, so a rewrite that means
// "nothing" must yield exactly these characters.
constexpr std::string_view kNullSet = "<0.0.0-0";

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
using orvane::platform::text::is_ascii_digit;
bool is_alnum_dash(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// JavaScript's s.split(/\s+/): empty pieces at the ends when the text starts or ends with space.
std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    if (is_space(s[i])) {
      out.emplace_back(s.substr(start, i - start));
      while (i < s.size() && is_space(s[i])) ++i;
      start = i;
    } else {
      ++i;
    }
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

// "0", digits without a leading zero, or one of x, X, *.
bool is_xrid(std::string_view s) {
  if (s == "x" || s == "X" || s == "*" || s == "0") return true;
  if (s.empty() || s[0] < '1' || s[0] > '9') return false;
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// Dot-separated identifiers; numeric ones without leading zeros when `strict_numbers`.
bool is_id_list(std::string_view s, bool strict_numbers) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      if (!is_alnum_dash(c)) return false;
      digits = digits && is_ascii_digit(c);
    }
    // Pre-release "01" is refused here, while "01a" is text and passes. Build identifiers such as
    // "001" get through because match_xrange passes false for them.
    if (strict_numbers && digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The parts of an x-range: [v=\s]* M(.m(.p(-pr)?(+build)?)?)?
struct XParts {
  std::optional<std::string_view> major, minor, patch, pre;
};

bool is_x(const std::optional<std::string_view>& id) {
  return !id || id->empty() || *id == "x" || *id == "X" || *id == "*";
}

// Matches the whole of `s` as an x-range with its optional [v=\s]* prefix.
bool match_xrange(std::string_view s, XParts& out) {
  // On success the parts are views into the caller's text, which must outlive them. A false result
  // may leave some parts filled in, so callers must not read them.
  std::size_t i = 0;
  while (i < s.size() && (s[i] == 'v' || s[i] == '=' || is_space(s[i]))) ++i;
  s.remove_prefix(i);
  out = {};
  auto take_id = [&](std::string_view& rest, bool last) -> std::optional<std::string_view> {
    std::size_t n = 0;
    if (!rest.empty() && (rest[0] == 'x' || rest[0] == 'X' || rest[0] == '*')) {
      n = 1;
    } else if (!rest.empty() && rest[0] == '0') {
      n = 1;
    } else {
      while (n < rest.size() && is_ascii_digit(rest[n])) ++n;
    }
    const std::string_view id = rest.substr(0, n);
    if (!is_xrid(id)) return std::nullopt;
    rest.remove_prefix(n);
    // Only the patch may be followed by '-' or '+', so "1.2-beta" fails. After major and minor,
    // whatever is left must start with the '.' that is removed before the next call.
    if (!rest.empty() && rest[0] != '.' && !(last && (rest[0] == '-' || rest[0] == '+'))) {
      return std::nullopt;
    }
    return id;
  };
  std::string_view rest = s;
  out.major = take_id(rest, false);
  if (!out.major) return false;
  if (rest.empty()) return true;
  rest.remove_prefix(1);  // '.'
  out.minor = take_id(rest, false);
  if (!out.minor) return false;
  if (rest.empty()) return true;
  rest.remove_prefix(1);
  out.patch = take_id(rest, true);
  if (!out.patch) return false;
  if (!rest.empty() && rest[0] == '-') {
    const auto plus = rest.find('+');
    const std::string_view pre = rest.substr(1, plus == std::string_view::npos ? plus : plus - 1);
    if (!is_id_list(pre, true)) return false;
    out.pre = pre;
    rest.remove_prefix(1 + pre.size());
  }
  if (!rest.empty()) {
    if (rest[0] != '+' || !is_id_list(rest.substr(1), false)) return false;
  }
  return true;
}

// The decimal number one above `digits`, exact at any length: a bound past the largest version
// number then fails to parse instead of wrapping round to a small one.
std::string plus_one(std::string_view digits) {
  std::string out(digits);
  // Trailing nines turn into zeros and carry: "199" gives "200", and "99" becomes "00" and then
  // "100". Callers pass digits only, since they sort out x parts with is_x first.
  std::size_t i = out.size();
  while (i > 0 && out[i - 1] == '9') out[--i] = '0';
  if (i == 0) return '1' + out;
  ++out[i - 1];
  return out;
}

std::string str(std::optional<std::string_view> s) {
  return s ? std::string(*s) : std::string();
}

// ^\s*(X)\s+-\s+(X)\s*$ on an already trimmed comparator set.
std::optional<std::string> hyphen_replace(std::string_view s, bool inc_pr) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == 'v' || s[i] == '=' || is_space(s[i]))) ++i;
  std::size_t j = i;
  while (j < s.size() && !is_space(s[j])) ++j;
  const std::string_view from = s.substr(0, j);
  std::size_t k = j;
  while (k < s.size() && is_space(s[k])) ++k;
  // Blanks are required on both sides of the '-', which keeps the hyphen in "1.2.3-4" part of a
  // pre-release.
  if (k == j || k >= s.size() || s[k] != '-') return std::nullopt;
  std::size_t l = k + 1;
  while (l < s.size() && is_space(s[l])) ++l;
  if (l == k + 1) return std::nullopt;
  std::size_t m = l;
  while (m < s.size() && (s[m] == 'v' || s[m] == '=' || is_space(s[m]))) ++m;
  std::size_t n = m;
  while (n < s.size() && !is_space(s[n])) ++n;
  const std::string_view to = s.substr(l, n - l);
  if (!trim(s.substr(n)).empty()) return std::nullopt;
  XParts f, t;
  if (!match_xrange(from, f) || !match_xrange(to, t)) return std::nullopt;

  const std::string z = inc_pr ? "-0" : "";
  // "1.2 - 2.3" becomes ">=1.2.0 <2.4.0-0": missing parts are zeros in the lower bound, and the
  // upper bound takes in everything under the last part written. An x major on either side drops
  // that bound, so "* - 2" leaves only "<3.0.0-0".
  std::string a, b;
  if (is_x(f.major)) {
  } else if (is_x(f.minor)) {
    a = ">=" + str(f.major) + ".0.0" + z;
  } else if (is_x(f.patch)) {
    a = ">=" + str(f.major) + "." + str(f.minor) + ".0" + z;
  } else if (f.pre) {
    a = ">=" + std::string(from);
  } else {
    a = ">=" + std::string(from) + z;
  }
  if (is_x(t.major)) {
  } else if (is_x(t.minor)) {
    b = "<" + plus_one(*t.major) + ".0.0-0";
  } else if (is_x(t.patch)) {
    b = "<" + str(t.major) + "." + plus_one(*t.minor) + ".0-0";
  } else if (t.pre) {
    b = "<=" + str(t.major) + "." + str(t.minor) + "." + str(t.patch) + "-" + str(t.pre);
  } else if (inc_pr) {
    // No version lies between 2.3.4 and 2.3.5-0, so "<2.3.5-0" admits the same versions as
    // "<=2.3.4".
    b = "<" + str(t.major) + "." + str(t.minor) + "." + plus_one(*t.patch) + "-0";
  } else {
    b = "<=" + std::string(to);
  }
  return std::string(trim(a + " " + b));
}

// Removes the space between an operator and the version after it: ">= 1.2.3" -> ">=1.2.3".
std::string comparator_trim(std::string_view s) {
  // At each position this tries blanks, operator, blanks, version, and copies one character when
  // no version follows. Only the blanks after the operator are dropped; those before it are copied
  // along with it, so ">= 1.2.3 < 2" becomes ">=1.2.3 <2" with its two comparators still apart.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && is_space(s[j])) ++j;
    std::size_t op_end = j;
    if (op_end < s.size() && (s[op_end] == '<' || s[op_end] == '>')) ++op_end;
    if (op_end < s.size() && s[op_end] == '=') ++op_end;
    std::size_t k = op_end;
    while (k < s.size() && is_space(s[k])) ++k;
    std::size_t v = k;
    while (v < s.size() && (s[v] == 'v' || s[v] == '=' || is_space(s[v]))) ++v;
    const bool version_follows =
        v < s.size() && (is_ascii_digit(s[v]) || s[v] == 'x' || s[v] == 'X' || s[v] == '*');
    if (!version_follows) {
      out += s[i];
      ++i;
      continue;
    }
    std::size_t e = v;
    while (e < s.size() && (is_alnum_dash(s[e]) || s[e] == '.' || s[e] == '+' || s[e] == '*')) ++e;
    out.append(s.substr(i, op_end - i));
    out.append(s.substr(k, e - k));
    i = e;
  }
  return out;
}

// "~ 1.2" -> "~1.2", "~> 1.2" -> "~1.2", "^ 1.2" -> "^1.2".
std::string lone_trim(std::string_view s, char mark) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == mark) {
      std::size_t j = i + 1;
      if (mark == '~' && j < s.size() && s[j] == '>') ++j;
      std::size_t k = j;
      while (k < s.size() && is_space(s[k])) ++k;
      // Without a blank after the mark nothing is rewritten, so "~>1.2" keeps its '>' and
      // replace_tilde removes it.
      if (k > j) {
        out += mark;
        i = k;
        continue;
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

// For a full version the upper bound raises the leftmost non-zero number, or the patch when major
// and minor are zero: ^1.2.3 stops below 2.0.0-0, ^0.2.3 below 0.3.0-0 and ^0.0.3 below 0.0.4-0.
// The "-0" shuts out pre-releases of the next version, for 2.0.0-beta is below 2.0.0 but not below
// 2.0.0-0. A comparator that is no caret comes back unchanged.
std::string replace_caret(const std::string& comp, bool inc_pr) {
  XParts x;
  if (comp.empty() || comp[0] != '^' || !match_xrange(std::string_view(comp).substr(1), x)) {
    return comp;
  }
  const std::string z = inc_pr ? "-0" : "";
  const std::string M = str(x.major), m = str(x.minor), p = str(x.patch);
  if (is_x(x.major)) return "";
  if (is_x(x.minor)) return ">=" + M + ".0.0" + z + " <" + plus_one(M) + ".0.0-0";
  if (is_x(x.patch)) {
    if (M == "0") return ">=" + M + "." + m + ".0" + z + " <" + M + "." + plus_one(m) + ".0-0";
    return ">=" + M + "." + m + ".0" + z + " <" + plus_one(M) + ".0.0-0";
  }
  const std::string low = ">=" + M + "." + m + "." + p + (x.pre ? "-" + str(x.pre) : z);
  if (M == "0") {
    if (m == "0") return low + " <" + M + "." + m + "." + plus_one(p) + "-0";
    return low + " <" + M + "." + plus_one(m) + ".0-0";
  }
  // Here the lower bound goes without the "-0" of z: with inc_pr, ^1.2.3 starts at 1.2.3 while
  // ^0.2.3 starts at 0.2.3-0.
  return (x.pre ? low : ">=" + M + "." + m + "." + p) + " <" + plus_one(M) + ".0.0-0";
}

// A tilde fixes major and minor when both are given, so ~1.2.3 becomes ">=1.2.3 <1.3.0-0", while
// ~1 becomes ">=1.0.0 <2.0.0-0". It takes no inc_pr, so its bounds are the same in both runs.
std::string replace_tilde(const std::string& comp) {
  XParts x;
  std::string_view rest = comp;
  if (rest.empty() || rest[0] != '~') return comp;
  rest.remove_prefix(1);
  if (!rest.empty() && rest[0] == '>') rest.remove_prefix(1);
  if (!match_xrange(rest, x)) return comp;
  const std::string M = str(x.major), m = str(x.minor), p = str(x.patch);
  if (is_x(x.major)) return "";
  if (is_x(x.minor)) return ">=" + M + ".0.0 <" + plus_one(M) + ".0.0-0";
  if (is_x(x.patch)) return ">=" + M + "." + m + ".0 <" + M + "." + plus_one(m) + ".0-0";
  if (x.pre)
    return ">=" + M + "." + m + "." + p + "-" + str(x.pre) + " <" + M + "." + plus_one(m) + ".0-0";
  return ">=" + M + "." + m + "." + p + " <" + M + "." + plus_one(m) + ".0-0";
}

std::string replace_xrange(std::string_view raw, bool inc_pr) {
  const std::string_view comp = trim(raw);
  std::size_t i = 0;
  if (i < comp.size() && (comp[i] == '<' || comp[i] == '>')) ++i;
  if (i < comp.size() && comp[i] == '=') ++i;
  std::string gtlt(comp.substr(0, i));
  std::size_t j = i;
  while (j < comp.size() && is_space(comp[j])) ++j;
  XParts x;
  if (!match_xrange(comp.substr(j), x)) return std::string(comp);
  const bool xM = is_x(x.major);
  const bool xm = xM || is_x(x.minor);
  const bool xp = xm || is_x(x.patch);
  if (gtlt == "=" && xp) gtlt.clear();
  std::string pr = inc_pr ? "-0" : "";
  // With no number at all, ">*" and "<*" can match nothing, while "*", ">=*" and "<=*" become "*",
  // which replace_stars then turns into the empty comparator.
  if (xM) return (gtlt == ">" || gtlt == "<") ? std::string(kNullSet) : std::string("*");
  std::string M = str(x.major), m = str(x.minor), p;
  // A partial version stands for a whole block, so ">" starts after the block and "<=" runs to its
  // end: ">1.2" becomes ">=1.3.0", "<=1.2" becomes "<1.3.0-0", and ">1" becomes ">=2.0.0".
  if (!gtlt.empty() && xp) {
    if (xm) m = "0";
    p = "0";
    if (gtlt == ">") {
      gtlt = ">=";
      if (xm) {
        M = plus_one(M);
        m = "0";
      } else {
        m = plus_one(m);
      }
      p = "0";
    } else if (gtlt == "<=") {
      gtlt = "<";
      if (xm) {
        M = plus_one(M);
      } else {
        m = plus_one(m);
      }
    }
    // "<1.2" must leave out 1.2.0-beta too, which the bound 1.2.0-0 does.
    if (gtlt == "<") pr = "-0";
    return gtlt + M + "." + m + "." + p + pr;
  }
  // A bare partial version becomes both ends of its block: "1.2" gives ">=1.2.0 <1.3.0-0". A full
  // version, with or without an operator, passes through unchanged.
  if (xm) return ">=" + M + ".0.0" + pr + " <" + plus_one(M) + ".0.0-0";
  if (xp) return ">=" + M + "." + m + ".0" + pr + " <" + M + "." + plus_one(m) + ".0-0";
  return std::string(comp);
}

// Removes the first "(<|>)?=?\s*\*".
std::string replace_stars(std::string_view raw) {
  std::string comp(trim(raw));
  const auto star = comp.find('*');
  if (star == std::string::npos) return comp;
  std::size_t start = star;
  while (start > 0 && is_space(comp[start - 1])) --start;
  if (start > 0 && comp[start - 1] == '=') --start;
  if (start > 0 && (comp[start - 1] == '<' || comp[start - 1] == '>')) --start;
  comp.erase(start, star + 1 - start);
  return comp;
}

std::vector<std::string> map_tokens(const std::string& comp, bool trim_first,
                                    std::string (*f)(const std::string&, bool), bool inc_pr) {
  std::vector<std::string> out;
  for (auto& t : split_ws(trim_first ? trim(comp) : std::string_view(comp)))
    out.push_back(f(t, inc_pr));
  return out;
}

std::string parse_comparator(const std::string& comp, bool inc_pr) {
  // Each pass splits its input again because the one before may have made two comparators out of
  // one: "^1.2" leaves here as ">=1.2.0 <2.0.0-0", and the x-range pass sees the halves
  // separately. Stars go last, since the x-range pass can produce them.
  std::string c = join(map_tokens(comp, true, replace_caret, inc_pr));
  c = join(map_tokens(
      c, true, [](const std::string& t, bool) { return replace_tilde(t); }, inc_pr));
  c = join(map_tokens(
      c, false, [](const std::string& t, bool pr) { return replace_xrange(t, pr); }, inc_pr));
  return replace_stars(c);
}

// ^((?:<|>)?=?)\s*(v?FULL)$ or the empty comparator.
struct ParsedComparator {
  RangeComparator comparator;
  std::string value;  // npm's normalised text, which identifies duplicates
};

std::optional<ParsedComparator> make_comparator(std::string_view comp) {
  ParsedComparator out;
  // An empty text gives a comparator without a version, which test_comparator lets every version
  // pass.
  if (comp.empty()) return out;
  std::size_t i = 0;
  std::string op;
  if (comp[i] == '<' || comp[i] == '>') op += comp[i++];
  if (i < comp.size() && comp[i] == '=') op += comp[i++];
  while (i < comp.size() && is_space(comp[i])) ++i;
  std::string_view version = comp.substr(i);
  if (version.size() > kMaxVersionLength) return std::nullopt;
  if (!version.empty() && version[0] == 'v') version.remove_prefix(1);
  auto parsed = parse_version(version);
  if (!parsed) return std::nullopt;
  const SemVer& v = parsed->parsed;
  using Op = RangeComparator::Op;
  // "=1.2.3" and "1.2.3" mean the same and need one value to be seen as duplicates. Build metadata
  // isn't in canonical(), so comparators that differ only there count as duplicates too.
  if (op == "=") op.clear();
  out.comparator.op = op.empty()   ? Op::eq
                      : op == "<"  ? Op::lt
                      : op == "<=" ? Op::le
                      : op == ">"  ? Op::gt
                                   : Op::ge;
  out.value = op + v.canonical();
  out.comparator.version = v;
  return out;
}

// Spots the lower bound at the very bottom, so that parse_set can replace it with the empty
// comparator. With inc_pr it must end in "-0", because ">=0.0.0" would still shut out 0.0.0-alpha.
bool gte0(std::string_view comp, bool inc_pr) {
  // npm's pattern leaves its dots unescaped, so any character stands between the zeros.
  std::size_t i = 0;
  while (i < comp.size() && is_space(comp[i])) ++i;
  if (comp.substr(i, 2) != ">=") return false;
  i += 2;
  while (i < comp.size() && is_space(comp[i])) ++i;
  const std::string_view rest = comp.substr(i);
  const std::size_t n = inc_pr ? 7 : 5;
  if (rest.size() < n || rest[0] != '0' || rest[2] != '0' || rest[4] != '0') return false;
  if (inc_pr && (rest[5] != '-' || rest[6] != '0')) return false;
  return trim(rest.substr(n)).empty();
}

std::optional<std::vector<ParsedComparator>> parse_set(std::string_view text, bool inc_pr) {
  std::string range(trim(text));
  // The order matters: hyphen ranges need their blanks, so they go first. The trims then join
  // operators to their versions, since after them each blank separates two comparators. Squeezing
  // runs to one blank lets the loop below split at single ' ' characters.
  if (auto h = hyphen_replace(range, inc_pr)) range = std::move(*h);
  range = comparator_trim(range);
  range = lone_trim(range, '~');
  range = lone_trim(range, '^');
  range = join(split_ws(range));

  std::vector<std::string> comps;
  {
    std::vector<std::string> expanded;
    std::size_t start = 0;
    while (true) {
      const auto sp = range.find(' ', start);
      expanded.push_back(parse_comparator(range.substr(start, sp - start), inc_pr));
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
    comps = split_ws(join(expanded));
  }
  // Every comparator must be valid, also those after one that makes the set empty.
  std::vector<ParsedComparator> all;
  for (auto& c : comps) {
    std::string_view t = trim(c);
    if (gte0(t, inc_pr)) t = {};
    auto parsed = make_comparator(t);
    if (!parsed) return std::nullopt;
    all.push_back(std::move(*parsed));
  }
  std::vector<ParsedComparator> out;
  for (auto& c : all) {
    if (c.value == kNullSet) return std::vector<ParsedComparator>{std::move(c)};
    bool seen = false;
    for (const auto& o : out) seen = seen || o.value == c.value;
    if (!seen) out.push_back(std::move(c));
  }
  if (out.size() > 1) {
    // The empty comparator adds nothing beside others: "* 1.2.3" becomes just "1.2.3". Values in
    // out are unique, so at most one is empty and something is left.
    std::erase_if(out, [](const ParsedComparator& c) { return c.value.empty(); });
  }
  return out;
}

std::optional<std::vector<ComparatorSet>> parse_node_range(std::string_view text, bool inc_pr) {
  // Split at "||" together with the white space around it.
  std::vector<std::string_view> parts;
  // "1.2.3 ||" has an empty second part, which parse_set turns into the empty comparator, so that
  // range accepts every release.
  std::size_t start = 0;
  while (true) {
    const auto bars = text.find("||", start);
    if (bars == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    std::size_t left = bars;
    while (left > start && is_space(text[left - 1])) --left;
    parts.push_back(text.substr(start, left - start));
    start = bars + 2;
    while (start < text.size() && is_space(text[start])) ++start;
  }
  std::vector<std::vector<ParsedComparator>> sets;
  for (auto part : parts) {
    auto set = parse_set(part, inc_pr);
    if (!set) return std::nullopt;
    // Sets kept here have at least one comparator, which the s[0] reads below depend on.
    if (!set->empty()) sets.push_back(std::move(*set));
  }
  if (sets.empty()) return std::nullopt;
  if (sets.size() > 1) {
    // The copy is needed in case the erase removes all sets: "<* || >*" must still give a range,
    // one that matches nothing. Beside a set that can match, the unsatisfiable ones are just
    // dropped.
    auto first = sets.front();
    std::erase_if(sets, [](const auto& s) { return s[0].value == kNullSet; });
    if (sets.empty()) {
      sets.push_back(std::move(first));
    } else if (sets.size() > 1) {
      for (const auto& s : sets) {
        if (s.size() == 1 && s[0].value.empty()) {
          // Copied first, because s lives in the vector that the next line overwrites. The set
          // holding just the empty comparator then replaces all the alternatives.
          auto any = s;
          sets = {std::move(any)};
          break;
        }
      }
    }
  }
  std::vector<ComparatorSet> out;
  for (auto& s : sets) {
    ComparatorSet cs;
    for (auto& c : s) cs.push_back(std::move(c.comparator));
    out.push_back(std::move(cs));
  }
  return out;
}

bool test_comparator(const RangeComparator& c, const SemVer& v) {
  if (!c.version) return true;
  const auto cmp = compare_precedence(v, *c.version);
  using Op = RangeComparator::Op;
  switch (c.op) {
    case Op::eq:
      return cmp == 0;
    case Op::lt:
      return cmp < 0;
    case Op::le:
      return cmp <= 0;
    case Op::gt:
      return cmp > 0;
    case Op::ge:
      return cmp >= 0;
  }
  return false;
}

bool test_set(const ComparatorSet& set, const SemVer& v, bool inc_pr) {
  for (const auto& c : set) {
    if (!test_comparator(c, v)) return false;
  }
  // Within the bounds, a pre-release still needs a comparator that is itself a pre-release of the
  // same three numbers. With ">=1.2.3-beta.1 <2.0.0-0", 1.2.3-beta.2 passes but 1.3.0-beta.1 fails
  // although it lies between them.
  if (v.prerelease.empty() || inc_pr) return true;
  for (const auto& c : set) {
    if (!c.version || c.version->prerelease.empty()) continue;
    if (c.version->major == v.major && c.version->minor == v.minor && c.version->patch == v.patch) {
      return true;
    }
  }
  return false;
}

bool adjacent_marks(std::string_view s) {
  for (std::size_t i = 1; i < s.size(); ++i) {
    const bool a = s[i - 1] == '~' || s[i - 1] == '^';
    const bool b = s[i] == '~' || s[i] == '^';
    if (a && b) return true;
  }
  return false;
}

// npm's module runs on JavaScript, whose white space (trim, \s) also takes in these code
// points; inside the grammar each of them acts as one blank.
bool is_js_space(char32_t cp) {
  return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

std::string blank_js_spaces(std::string_view s) {
  namespace text = orvane::platform::text;
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // Single bytes are copied as they are, since is_space handles the ASCII blanks. A length of 0
    // still moves one byte on, so the loop ends whatever bytes come.
    const std::size_t n = text::valid_sequence_length(s);
    std::size_t len = 0;
    if (n > 1 && is_js_space(text::decode_first(s, len))) {
      out += ' ';
    } else {
      out.append(s.substr(0, n == 0 ? 1 : n));
    }
    s.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

}  // namespace

std::optional<VersionRange> parse_range(std::string_view text) {
  const std::string_view trimmed = orvane::platform::text::trim(text);
  // Empty text is refused here, although an empty alternative, as in "1.2.3 ||", is accepted
  // further down.
  if (trimmed.empty() || adjacent_marks(trimmed)) return std::nullopt;
  const std::string blanked = blank_js_spaces(trimmed);
  auto plain = parse_node_range(blanked, false);
  if (!plain) return std::nullopt;
  auto with_pre = parse_node_range(blanked, true);
  if (!with_pre) return std::nullopt;
  return VersionRange{std::string(trimmed), std::move(*plain), std::move(*with_pre)};
}

bool range_matches(const VersionRange& range, const SemVer& version, bool include_prereleases) {
  // The flag picks the list and also switches off the pre-release rule in test_set, so the two
  // must agree: bounds made with inc_pr belong with matching that has it set.
  const auto& sets = include_prereleases ? range.sets_with_prereleases : range.sets;
  for (const auto& s : sets) {
    if (test_set(s, version, include_prereleases)) return true;
  }
  return false;
}

bool range_matches(const VersionRange& range, const PackageVersion& version,
                   bool include_prereleases) {
  return range_matches(range, version.parsed, include_prereleases);
}

}  // namespace kiv
