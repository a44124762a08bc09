// The host of the operating system the helper is built for: the service control dispatcher
// on Windows, the foreground host elsewhere.
#include "service/host.hpp"

int main(int argc, char** argv) { return tovra::service::run_host(argc, argv); }
