// Boost.JSON's compiled part, built once for the whole program: this room is its lowest user
// (a program as /status shows it, kept with each of its changes); the control API above
// reads and writes JSON with it.
#include <boost/json/src.hpp>
