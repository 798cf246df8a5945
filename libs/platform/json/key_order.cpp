/*
 * Rebuilds a value recursively, sorting indices instead of the members themselves and copying both
 * positions onto each new container.
 */
#include "platform/json/key_order.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace orvane::platform::json {

Value in_key_order(Value v) {
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v.items()) out.push(in_key_order(item));
    out.set_position(v.position());
    out.set_end_position(v.end_position());
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::size_t> order(v.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return v.key(a) < v.key(b); });
  Value out = Value::object();
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::size_t i = order[n];
    // The stable sort leaves equal keys in document order, so the last of a run wins: keys `b`,
    // `a`, `b` give the order 1, 0, 2, and index 0 is skipped.
    if (n + 1 < order.size() && v.key(order[n + 1]) == v.key(i)) continue;
    out.set(v.key(i), in_key_order(v[i]));
  }
  out.set_position(v.position());
  out.set_end_position(v.end_position());
  return out;
}

}  // namespace orvane::platform::json
