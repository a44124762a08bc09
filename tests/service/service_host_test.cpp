/*
 * Checks what the service tells the SCM: its answers to control codes, its name as an argument,
 * the wording of its errors and the reports made while it starts. Most checks are direct calls
 * compared with a table row or a literal. STOP alone runs in a child process, because a handler
 * that ended its process would take the test with it. The start test passes in two lambdas, one
 * taking the reports and one opening the port, so order and failures are seen without the SCM.
 */
#include "service/os/error.hpp"
#include "service/windows/control_handler.hpp"
#include "service/windows/service_error.hpp"
#include "service/windows/service_main.hpp"
#include "service/windows/service_name.hpp"
#include "service/windows/service_start.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovra::service {
namespace {

// One control code and the Win32 code that the handler must return for it.
struct ControlCase {
    DWORD control;
    DWORD expected;
};

class ControlHandlerAnswers : public testing::TestWithParam<ControlCase> {};

// STOP is left out: a handler that ended the process would end this test with exit code 0.
TEST_P(ControlHandlerAnswers, AnswersWhatTheServiceAccepts)
{
    const auto [control, expected] = GetParam();
    // Its address stands in for both the event data and the context, so the second call differs
    // from the first in all three remaining arguments.
    int event_data = 0;
    EXPECT_EQ(control_handler(control, 0, nullptr, nullptr), expected);
    // The event type, its data and the context play no part in the answer.
    EXPECT_EQ(control_handler(control, 0xFFFFFFFF, &event_data, &event_data), expected);
}

// INTERROGATE is the only row answered with NO_ERROR. 128 and 255 are the ends of the range for
// user-defined controls and 256 lies just past it, so a handler that let that range through would
// fail here.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlHandlerAnswers,
    testing::Values(ControlCase{SERVICE_CONTROL_INTERROGATE, NO_ERROR},
                    ControlCase{SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_SHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_NETBINDADD, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_NETBINDDISABLE, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_DEVICEEVENT, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_POWEREVENT, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_SESSIONCHANGE, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_PRESHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_TIMECHANGE, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{SERVICE_CONTROL_TRIGGEREVENT, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{0, ERROR_CALL_NOT_IMPLEMENTED}, ControlCase{128, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{200, ERROR_CALL_NOT_IMPLEMENTED}, ControlCase{255, ERROR_CALL_NOT_IMPLEMENTED},
                    ControlCase{256, ERROR_CALL_NOT_IMPLEMENTED}, ControlCase{0xFFFFFFFF, ERROR_CALL_NOT_IMPLEMENTED}));

// STOP is answered, which the handler can do only by returning: a handler that ended the
// process itself left the SCM's caller with ERROR_BROKEN_PIPE. Called in a process of its own
// (no service registered there, so nothing to report), which ends with 42 only if the
// handler came back with NO_ERROR.
TEST(ControlHandlerDeathTest, StopReturnsNoError)
{
    // Must differ from 0, the exit code of a handler that ends the process itself, and from 1,
    // which stands for any other answer.
    constexpr int RETURNED_NO_ERROR = 42;
    EXPECT_EXIT(
        std::_Exit(control_handler(SERVICE_CONTROL_STOP, 0, nullptr, nullptr) == NO_ERROR ? RETURNED_NO_ERROR : 1),
        testing::ExitedWithCode(RETURNED_NO_ERROR), "");
}

TEST(ServiceName, IsPassedOnWholeAndNulTerminated)
{
    const auto name = service_name_argument(SERVICE_NAME);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, L"TovraHelperService");
    EXPECT_EQ(name->c_str()[name->size()], L'\0');
}

TEST(ServiceName, HoldingANulIsRefused)
{
    using namespace std::literals;
    // The sv suffix keeps the literal's full length. Without it the view would stop at the NUL and
    // hold only "Tovra", a valid name.
    const auto name = service_name_argument(L"Tovra\0HelperService"sv);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().kind, ServiceErrorKind::ArgumentHasNulByte);
    // The text names the argument that was refused, not its value.
    EXPECT_EQ(render(name.error()), "ArgumentHasNulByte(\"service name\")");
}

struct KindCase {
    std::uint32_t code;
    const char* kind;
};

class WinapiRendering : public testing::TestWithParam<KindCase> {};

TEST_P(WinapiRendering, ShowsCodeKindAndSystemMessage)
{
    const auto [code, kind] = GetParam();
    // Asked of the system at run time, since the wording depends on the language and on Windows or
    // Wine. The test therefore pins only the frame around the message: code, kind and quotes.
    const std::string message = os::error_message(code);
    EXPECT_EQ(render(winapi_error(code)),
              "Winapi(Os { code: " + std::to_string(code) + ", kind: " + kind + ", message: \"" + message + "\" })");
}

// Winsock codes go through the same mapping as Win32 ones, as WSAEADDRINUSE shows. The last two
// rows are codes without a kind of their own.
INSTANTIATE_TEST_SUITE_P(Codes, WinapiRendering,
                         testing::Values(KindCase{ERROR_FILE_NOT_FOUND, "NotFound"},
                                         KindCase{ERROR_ACCESS_DENIED, "PermissionDenied"},
                                         KindCase{ERROR_INVALID_PARAMETER, "InvalidInput"},
                                         KindCase{ERROR_CALL_NOT_IMPLEMENTED, "Unsupported"},
                                         KindCase{WSAEADDRINUSE, "AddrInUse"},
                                         KindCase{ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "Uncategorized"},
                                         KindCase{ERROR_SERVICE_ALREADY_RUNNING, "Uncategorized"}));

// The reports of a start, with a stand-in reporter and port: their order and every field.
struct StartCase {
    // Printed when an expectation fails, to tell which row it was.
    const char* name;
    std::optional<DWORD> port_error;            // the port opens when none
    std::optional<std::size_t> failing_report;  // the report, counted from 0, that fails
    std::vector<ServiceReport> reports;
    // Whether the result hands a port back. It is false in the last row although the port did
    // open, because RUNNING could not be reported.
    bool port_opened;
    // Tells of the reporting alone: a port that cannot be opened still gives a good outcome once
    // STOPPED has been reported.
    bool outcome_ok;
    bool port_tried;
};

// The last field is the error code, where the STOPPED rows below carry the port's error.
const ServiceReport START_PENDING{SERVICE_START_PENDING, 1, 5000, NO_ERROR};
const ServiceReport RUNNING{SERVICE_RUNNING, 0, 0, NO_ERROR};

TEST(ServiceStart, ReportsStartPendingThenRunningOnceThePortListensAndNeverRunningWithoutIt)
{
    const StartCase cases[] = {
        {"port opens", std::nullopt, std::nullopt, {START_PENDING, RUNNING}, true, true, true},
        {"port taken",
         WSAEADDRINUSE,
         std::nullopt,
         {START_PENDING, {SERVICE_STOPPED, 0, 0, WSAEADDRINUSE}},
         false,
         true,
         true},
        {"port refused",
         WSAEACCES,
         std::nullopt,
         {START_PENDING, {SERVICE_STOPPED, 0, 0, WSAEACCES}},
         false,
         true,
         true},
        {"START_PENDING not taken", std::nullopt, 0, {START_PENDING}, false, false, false},
        {"RUNNING not taken", std::nullopt, 1, {START_PENDING, RUNNING}, false, false, true},
    };
    for (const auto& c : cases) {
        std::vector<ServiceReport> reports;
        bool port_tried = false;
        // The port type is a template parameter, so a plain int serves here and no socket is
        // opened.
        const auto started = open_port_while_starting<int>(
            [&](const ServiceReport& report) {
                // Recorded before the failure is decided, so a report that is not taken still
                // appears in the expected list.
                reports.push_back(report);
                // The size already counts this report: with failing_report 1, the second report
                // makes it 2, which equals 1 + 1, and that call fails.
                if (c.failing_report && reports.size() == *c.failing_report + 1) {
                    return ServiceOutcome(boost::system::in_place_error, winapi_error(ERROR_INVALID_HANDLE));
                }
                return ServiceOutcome();
            },
            [&]() -> boost::system::result<int> {
                port_tried = true;
                if (c.port_error) {
                    // The same number must come back as the error in the STOPPED report.
                    return boost::system::error_code(static_cast<int>(*c.port_error), boost::system::system_category());
                }
                // Only the presence of a port is checked below, not its number.
                return 47890;
            });
        EXPECT_EQ(reports, c.reports) << c.name;
        EXPECT_EQ(started.port.has_value(), c.port_opened) << c.name;
        EXPECT_EQ(started.outcome.has_value(), c.outcome_ok) << c.name;
        // When START_PENDING is not taken, the port must not even be tried.
        EXPECT_EQ(port_tried, c.port_tried) << c.name;
    }
}

}  // namespace
}  // namespace tovra::service
