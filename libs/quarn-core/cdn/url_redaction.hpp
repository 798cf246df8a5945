#pragma once

#include <string>
#include <string_view>

namespace quarn {

// A URL as errors and logs may show it: without its query and fragment, where pre-signed URLs
// carry their signature and credentials.
std::string redact_url(std::string_view url);

// `text` with every appearance of the URL's query (and of the whole URL) replaced, for messages
// that come from the HTTP layer and might quote what they were given.
std::string scrub_url(std::string_view text, std::string_view url);

}  // namespace quarn
