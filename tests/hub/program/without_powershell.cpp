#include "support.hpp"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

// Every start here also starts a detached metric adjuster, which these tests do not look at.
// Under Wine a process that ends while one of its threads is creating a program leaves that
// half-made child waiting for ever, holding the test's output open. PowerShell is found
// only through PATH here (not beside the tests, not in the system's own folders), so with
// no PATH the adjusters find none and create no process at all.
class WithoutPowerShell : public testing::Environment {
public:
    void SetUp() override { set_environment("PATH", std::nullopt); }
};

[[maybe_unused]] const auto* const WITHOUT_POWERSHELL = testing::AddGlobalTestEnvironment(new WithoutPowerShell);

}  // namespace
}  // namespace tovra::test
