#pragma once

#include "service/os/unique_resource.hpp"

#include <spawn.h>
#include <unistd.h>

namespace tovra::os {

struct FdTraits {
    using type = int;
    static type invalid() noexcept { return -1; }
    static void close(type fd) noexcept { ::close(fd); }
};

// A file descriptor; -1 is "none".
using UniqueFd = UniqueResource<FdTraits>;

// A spawn's file actions, which live where the pointer leads.
struct SpawnActionsTraits {
    using type = posix_spawn_file_actions_t*;
    static type invalid() noexcept { return nullptr; }
    static void close(type actions) noexcept
    {
        posix_spawn_file_actions_destroy(actions);
        delete actions;
    }
};

using UniqueSpawnActions = UniqueResource<SpawnActionsTraits>;

// Initialised file actions; their initialisation fails only for want of memory, an internal
// failure that ends the process.
UniqueSpawnActions make_spawn_actions();

}  // namespace tovra::os
