#pragma once

#include <cstdlib>
#include <spawn.h>

namespace tovra::hub {

// Sole owner of a spawn's file actions. Their initialisation fails only for want of memory.
class SpawnActions {
public:
    SpawnActions()
    {
        const int error = posix_spawn_file_actions_init(&actions_);
        if (error != 0) std::abort();
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }

    posix_spawn_file_actions_t* get() noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace tovra::hub
