/*
 * Keeps the file actions on the heap, so their address stays the same when the owner moves, and
 * initialises them before handing them over.
 */
#include "service/os/unique_fd_posix.hpp"

#include <cstdlib>
#include <memory>

namespace tovra::os {

UniqueSpawnActions make_spawn_actions()
{
    auto actions = std::make_unique<posix_spawn_file_actions_t>();
    if (posix_spawn_file_actions_init(actions.get()) != 0) {
        std::abort();
    }
    return UniqueSpawnActions(actions.release());
}

}  // namespace tovra::os
