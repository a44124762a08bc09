// Asio's compiled part, built once for the whole program: this room is its lowest user (the
// notice of a program's end); the network layer above serves with it.
#include <boost/asio/impl/src.hpp>
