// Asio's compiled part, built once for the whole program: this room is its lowest user (a
// child's pipe read and its end waited for on an event loop); the rooms above serve with it.
#include <boost/asio/impl/src.hpp>
