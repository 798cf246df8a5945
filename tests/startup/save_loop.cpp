// Saves the settings over and over, with a record that changes size each time, until killed.
#include "launcher-core/settings/settings_store.hpp"

int main() {
  orvane::core::Settings s = orvane::core::default_settings();
  for (unsigned long i = 0;; ++i) {
    s.selected_branches.clear();
    for (unsigned long k = 0; k < i % 200; ++k) {
      s.selected_branches["app-" + std::to_string(k)] = std::string(k % 50, 'b');
    }
    if (!orvane::core::save_settings(s)) return 1;
  }
}
