// Beast's compiled part, built once for the whole program (Asio's is built with the program
// room, its lowest user).
#include <boost/beast/src.hpp>
