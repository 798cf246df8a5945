#pragma once

#include <string>
#include <string_view>

// Names the engine keeps inside an install directory; the stale-file search leaves them alone.
namespace quarn::engine_files {

inline constexpr std::string_view kStateFile = ".ovsync";      // top level
inline constexpr std::string_view kStateTemp = ".ovsync.tmp";  // top level
inline constexpr std::string_view kPartSuffix = ".ovpart";     // a file being assembled or patched
inline constexpr std::string_view kAsideSuffix = ".ovold";     // a file moved aside for a moment
// Top level: where a run sets aside the stale files in the way of the new version's folders
// until its swap, each at its path there with kAsideSuffix.
inline constexpr std::string_view kAsideFolder = ".ovaside";

// The state file is written through a uniquely named temporary file beside it
// ("..ovsync.<12 letters>.tmp"), so that two writers never share one.
bool is_state_temp(std::string_view top_level_name);

// The name of a file staged beside the file `file_name` (a part file or an aside copy): the name
// plus `suffix`. Where that would be longer than a file name may be, as much of the name as
// leaves room (cut at a character's edge), "~", 16 hexadecimal digits of the whole name's
// digest, then `suffix`: still the same name for the same file on every run, still ending in
// `suffix`, so that resuming, sweeping and discarding find it like any other.
std::string staged_name(std::string_view file_name, std::string_view suffix);

// Whether a manifest path (in its canonical form) would be taken for one of the names above:
// the engine would sweep or overwrite such a file. Letter case is ignored, since an install
// folder may sit on a file system that ignores it.
bool clashes_with_engine_files(std::string_view canonical_path);

}  // namespace quarn::engine_files
