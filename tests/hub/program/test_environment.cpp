#include "support.hpp"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

// What every test here leaves behind under Wine when the process ends must not hold the
// test's output open: the test runner would wait for it for ever.
class ChildrenApartFromTheTestOutput : public testing::Environment {
public:
    void SetUp() override
    {
        // Every start also starts a detached metric adjuster, which these tests do not look
        // at. A process that ends while one of its threads is creating a program leaves that
        // half-made child waiting for ever. PowerShell is found only through PATH here (not
        // beside the tests, not in the system's own folders), so with no PATH the adjusters
        // find none and create no process at all.
        set_environment("PATH", std::nullopt);
        give_children_no_standard_input_or_output();
    }
};

[[maybe_unused]] const auto* const CHILDREN_APART =
    testing::AddGlobalTestEnvironment(new ChildrenApartFromTheTestOutput);

}  // namespace
}  // namespace tovra::test
