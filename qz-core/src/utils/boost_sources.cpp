// Boost.JSON and Boost.URL are built into the core from their sources (Debian ships them as
// headers); this is the one translation unit that compiles them.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
