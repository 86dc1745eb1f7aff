/*
 * Checks the engine settings held in process-wide state: the version values with their setters and
 * getters, the destination port provider, the error, warning and debug streams, and turning debug
 * on and off. Debug on and off call the registered exec switch and then the special switch, and
 * print one line per switch to the debug stream. The switch functions record each call in the
 * shared switch_calls vector, so the debug test clears it first. A test that changes a value puts
 * it back to its start value before it ends, because InitialValues expects the defaults.
 */
#include "runtime/ground/tirvo_eng_settings.h"
#include "tests/runtime/loader/loader_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The calls a registered debug switch received, in order: 'x' for
// tirvo_eng_exec, 's' for tirvo_eng_exec_special, with the on flag.
std::vector<std::pair<char, int>> switch_calls;

// Records the call and returns 0 so that debug on and off go on to the special switch.
int exec_switch(int on) {
    switch_calls.emplace_back('x', on);
    return 0;
}

int special_switch(int on) {
    switch_calls.emplace_back('s', on);
    return 0;
}

// A nonzero result is what makes debug_on abort in the death test.
int failing_switch(int) {
    return -1;
}

// Reads the port through arg on every call, so changing the pointed-to value changes $dport
// without registering the provider again: 443, then 8080.
uint32_t port_of(void *arg) {
    return *static_cast<uint32_t *>(arg);
}

using eng_settings_test = loader_fixture;

// Runs first in its own process state: every value as it starts.
TEST_F(eng_settings_test, InitialValues) {
    EXPECT_EQ(tirvo_eng_major(), 0u);
    EXPECT_EQ(tirvo_eng_minor(), 0u);
    EXPECT_EQ(tirvo_eng_patch(), 0u);
    EXPECT_EQ(tirvo_eng_build(), 0u);
    EXPECT_EQ(tirvo_eng_fpver(), 1u);
    EXPECT_EQ(tirvo_eng_debug_enabled(), 0);
    // arg starts out non-null (it points at itself), so the check that it becomes nullptr shows
    // that the getter writes it.
    void *arg = &arg;
    EXPECT_EQ(tirvo_eng_dport_provider(&arg), nullptr);
    EXPECT_EQ(arg, nullptr);
    // No provider: $dport reads as 0 instead of calling through null.
    EXPECT_EQ(tirvo_eng_dport(), 0u);
}

TEST_F(eng_settings_test, EnvironmentValuesAndPortProvider) {
    tirvo_eng_set_major(3);
    tirvo_eng_set_minor(14);
    tirvo_eng_set_patch(15);
    // All 32 bits set, to check that the build value keeps its full width.
    tirvo_eng_set_build(0xFFFFFFFFu);
    tirvo_eng_set_fpver(2);
    EXPECT_EQ(tirvo_eng_major(), 3u);
    EXPECT_EQ(tirvo_eng_minor(), 14u);
    EXPECT_EQ(tirvo_eng_patch(), 15u);
    EXPECT_EQ(tirvo_eng_build(), 0xFFFFFFFFu);
    EXPECT_EQ(tirvo_eng_fpver(), 2u);
    // The getters and the global tirvo_eng_settings struct report the same value.
    EXPECT_EQ(tirvo_eng_settings.major, 3u);

    uint32_t port = 443;
    tirvo_eng_set_dport_provider(port_of, &port);
    EXPECT_EQ(tirvo_eng_dport(), 443u);
    port = 8080;
    EXPECT_EQ(tirvo_eng_dport(), 8080u);
    void *arg = nullptr;
    EXPECT_EQ(tirvo_eng_dport_provider(&arg), port_of);
    EXPECT_EQ(arg, &port);

    // Back to the start values, so later tests in this process see the defaults.
    tirvo_eng_set_dport_provider(nullptr, nullptr);
    tirvo_eng_set_major(0);
    tirvo_eng_set_minor(0);
    tirvo_eng_set_patch(0);
    tirvo_eng_set_build(0);
    tirvo_eng_set_fpver(1);
}

TEST_F(eng_settings_test, StreamsAreTheOnesSet) {
    // err and dbg come from the fixture; errors and warnings share one stream.
    EXPECT_EQ(tirvo_eng_error_stream(), err);
    EXPECT_EQ(tirvo_eng_warning_stream(), err);
    EXPECT_EQ(tirvo_eng_debug_stream(), dbg);
}

TEST_F(eng_settings_test, DebugOnAndOffPrintTheirLinesAndSwitchBothEntries) {
    switch_calls.clear();
    tirvo_eng_set_debug_switches(exec_switch, special_switch);
    tirvo_eng_debug_on(1);
    EXPECT_EQ(tirvo_eng_debug_enabled(), 1);
    // The print-addresses flag follows the argument of debug_on and outlives debug_off: on(1) then
    // off still reads 1, and on(0) sets it to 0.
    EXPECT_EQ(tirvo_eng_print_addresses(), 1);
    tirvo_eng_debug_off();
    EXPECT_EQ(tirvo_eng_debug_enabled(), 0);
    EXPECT_EQ(tirvo_eng_print_addresses(), 1);
    tirvo_eng_debug_on(0);
    EXPECT_EQ(tirvo_eng_print_addresses(), 0);
    tirvo_eng_debug_off();
    tirvo_eng_set_debug_switches(nullptr, nullptr);

    EXPECT_EQ(debug_output(), "tirvo: enabling tirvo_eng_exec() debug\n"
                              "tirvo: enabling tirvo_eng_exec_special() debug\n"
                              "tirvo: disabling tirvo_eng_exec() debug\n"
                              "tirvo: disabling tirvo_eng_exec_special() debug\n"
                              "tirvo: enabling tirvo_eng_exec() debug\n"
                              "tirvo: enabling tirvo_eng_exec_special() debug\n"
                              "tirvo: disabling tirvo_eng_exec() debug\n"
                              "tirvo: disabling tirvo_eng_exec_special() debug\n");
    // For each on or off, the exec switch comes before the special switch, and both get the same
    // flag.
    const std::vector<std::pair<char, int>> expect = {{'x', 1}, {'s', 1}, {'x', 0}, {'s', 0},
                                                      {'x', 1}, {'s', 1}, {'x', 0}, {'s', 0}};
    EXPECT_EQ(switch_calls, expect);
}

TEST_F(eng_settings_test, DebugWithoutAStreamPrintsNothingAndKeepsGoing) {
    // With no debug stream, debug_on still sets the enabled flag but prints no line.
    tirvo_eng_set_debug_stream(nullptr);
    tirvo_eng_debug_on(0);
    EXPECT_EQ(tirvo_eng_debug_enabled(), 1);
    tirvo_eng_debug_off();
    EXPECT_EQ(debug_output(), "");
}

TEST(eng_settings_death_test, ASwitchThatFailsAbortsTheProcess) {
    // The threadsafe style runs the child in a freshly started copy of the test binary, so the
    // abort happens there and not in the running test process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            tirvo_eng_set_debug_switches(failing_switch, nullptr);
            tirvo_eng_debug_on(0);
        },
        "tirvo_eng_settings: assertion failed: debug switch of the interpreter did not "
        "complete");
}

} // namespace
