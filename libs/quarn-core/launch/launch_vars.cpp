/*
 * Fills ${name} placeholders in a launch profile's strings from a table of variables. One pass
 * from left to right copies text and values to the output, so a '$' inside a value is not expanded
 * again.
 */
#include "quarn-core/launch/launch_vars.hpp"

namespace quarn {

std::optional<std::string> expand_launch_vars(std::string_view text, const LaunchVars& vars) {
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  while (true) {
    const std::size_t i = text.find('$', p);
    if (i == std::string_view::npos) {
      out.append(text.substr(p));
      return out;
    }
    out.append(text.substr(p, i - p));
    // "$${HOME}" comes out as "${HOME}": the scan resumes after the brace, so the name is copied
    // as plain text.
    if (text.substr(i + 1, 2) == "${") {
      out.append("${");
      p = i + 3;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      const std::size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.append(text.substr(i));
        return out;
      }
      const auto it = vars.find(std::string(text.substr(i + 2, close - i - 2)));
      // One unknown or empty variable voids the whole string: the profile then loses that argument
      // or environment entry, or has no working directory.
      if (it == vars.end() || it->second.empty()) return std::nullopt;
      out.append(it->second);
      p = close + 1;
      continue;
    }
    out.push_back('$');
    p = i + 1;
  }
}

ResolvedLaunchProfile resolve_launch_profile(const LaunchProfile& profile, const LaunchVars& vars) {
  ResolvedLaunchProfile r;
  r.executable = profile.executable;
  for (const auto& a : profile.args) {
    if (auto e = expand_launch_vars(a, vars)) r.args.push_back(std::move(*e));
  }
  for (const auto& [k, v] : profile.env) {
    if (auto e = expand_launch_vars(v, vars)) r.env.emplace(k, std::move(*e));
  }
  if (profile.working_dir) r.working_dir = expand_launch_vars(*profile.working_dir, vars);
  return r;
}

}  // namespace quarn
