#pragma once

namespace tovra::test {

// Ends this process as a crash would, with no exit code of its own choosing: POSIX by a
// signal, Windows with an exception code as its exit code.
[[noreturn]] void end_abnormally();

}  // namespace tovra::test
