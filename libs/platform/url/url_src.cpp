// Boost.URL compiled into this library, so that no separate Boost library is needed.
#include <boost/url/src.hpp>
