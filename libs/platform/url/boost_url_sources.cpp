// Boost.URL is compiled once, here, for the whole program.
#include <boost/url/src.hpp>
