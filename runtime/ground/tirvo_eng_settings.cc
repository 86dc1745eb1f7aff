/*
 * Holds the one process-wide settings record and the C functions that write and read it. The
 * stream setters store a stream and make it unbuffered. Debug on and off set the flags, then call
 * whichever handler switches the interpreters registered and print one line per entry. The version
 * values and the port provider pass through unchanged; tirvo_eng_dport calls the stored provider
 * with its stored argument. The message helpers write only to a stream that is set, and the
 * internal-error path aborts after its one line.
 */
#include "runtime/ground/tirvo_eng_settings.h"

#include "runtime/ground/tirvo_assert.h"

#include <cstdio>
#include <cstdlib>

// Initialised by position in the struct's field order: three null streams, the debug and
// print-address flags and major to build at 0, then 1 for fpver, then null provider, argument and
// switches; a reordered or added field shifts these values.
tirvo_eng_settings_record tirvo_eng_settings = {
    nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr,
};

namespace {

// A null stream is stored too, which unsets the slot. Only a real stream is made unbuffered. The C
// library allows setvbuf only before other I/O on that stream.
void set_stream(FILE **slot, FILE *stream) {
    *slot = stream;
    if (stream)
        std::setvbuf(stream, nullptr, _IONBF, 0);
}

// Switches one interpreter entry and prints its line. A registered switch
// that fails leaves the handlers in an unknown state, so the process stops.
void switch_entry(tirvo_eng_debug_switch_fn fn, int on, const char *entry) {
    // With no switch registered, only the flag and the printed line change.
    if (fn) {
        const int result = fn(on);
        TIRVO_ASSERT_TEXT(result == 0, "debug switch of the interpreter did not complete");
    }
    // Reads the debug stream directly rather than through tirvo_eng_debug_out, so the "disabling"
    // line is printed even though the debug flag is already 0.
    if (FILE *f = tirvo_eng_settings.debug_stream)
        std::fprintf(f, "tirvo: %s %s() debug\n", on ? "enabling" : "disabling", entry);
}

} // namespace

extern "C" {

void tirvo_eng_set_error_stream(FILE *stream) {
    set_stream(&tirvo_eng_settings.error_stream, stream);
}

void tirvo_eng_set_warning_stream(FILE *stream) {
    set_stream(&tirvo_eng_settings.warning_stream, stream);
}

void tirvo_eng_set_debug_stream(FILE *stream) {
    set_stream(&tirvo_eng_settings.debug_stream, stream);
}

FILE *tirvo_eng_error_stream(void) {
    return tirvo_eng_settings.error_stream;
}

FILE *tirvo_eng_warning_stream(void) {
    return tirvo_eng_settings.warning_stream;
}

FILE *tirvo_eng_debug_stream(void) {
    return tirvo_eng_settings.debug_stream;
}

void tirvo_eng_debug_on(int print_addresses) {
    tirvo_eng_settings.debug = 1;
    // Any non-zero argument becomes 1.
    tirvo_eng_settings.print_addresses = print_addresses != 0;
    switch_entry(tirvo_eng_settings.exec_switch, 1, "tirvo_eng_exec");
    switch_entry(tirvo_eng_settings.special_switch, 1, "tirvo_eng_exec_special");
}

void tirvo_eng_debug_off(void) {
    // print_addresses keeps its last value; only the next debug on changes it.
    tirvo_eng_settings.debug = 0;
    switch_entry(tirvo_eng_settings.exec_switch, 0, "tirvo_eng_exec");
    switch_entry(tirvo_eng_settings.special_switch, 0, "tirvo_eng_exec_special");
}

int tirvo_eng_debug_enabled(void) {
    return tirvo_eng_settings.debug;
}

int tirvo_eng_print_addresses(void) {
    return tirvo_eng_settings.print_addresses;
}

void tirvo_eng_set_major(uint32_t value) {
    tirvo_eng_settings.major = value;
}

void tirvo_eng_set_minor(uint32_t value) {
    tirvo_eng_settings.minor = value;
}

void tirvo_eng_set_patch(uint32_t value) {
    tirvo_eng_settings.patch = value;
}

void tirvo_eng_set_build(uint32_t value) {
    tirvo_eng_settings.build = value;
}

void tirvo_eng_set_fpver(uint32_t value) {
    tirvo_eng_settings.fpver = value;
}

uint32_t tirvo_eng_major(void) {
    return tirvo_eng_settings.major;
}

uint32_t tirvo_eng_minor(void) {
    return tirvo_eng_settings.minor;
}

uint32_t tirvo_eng_patch(void) {
    return tirvo_eng_settings.patch;
}

uint32_t tirvo_eng_build(void) {
    return tirvo_eng_settings.build;
}

uint32_t tirvo_eng_fpver(void) {
    return tirvo_eng_settings.fpver;
}

void tirvo_eng_set_dport_provider(tirvo_eng_dport_fn fn, void *arg) {
    tirvo_eng_settings.dport_fn = fn;
    tirvo_eng_settings.dport_arg = arg;
}

// `arg` may be null when the caller wants only the function.
tirvo_eng_dport_fn tirvo_eng_dport_provider(void **arg) {
    if (arg)
        *arg = tirvo_eng_settings.dport_arg;
    return tirvo_eng_settings.dport_fn;
}

uint32_t tirvo_eng_dport(void) {
    return tirvo_eng_settings.dport_fn ? tirvo_eng_settings.dport_fn(tirvo_eng_settings.dport_arg)
                                       : 0;
}

void tirvo_eng_set_debug_switches(tirvo_eng_debug_switch_fn exec,
                                  tirvo_eng_debug_switch_fn exec_special) {
    tirvo_eng_settings.exec_switch = exec;
    tirvo_eng_settings.special_switch = exec_special;
}

} // extern "C"

// With no error stream set, the process aborts without a message.
void tirvo_eng_internal_error() {
    if (FILE *f = tirvo_eng_settings.error_stream)
        std::fputs("internal error\n", f);
    std::abort();
}

// Consumes `args`, so a caller that needs the list again must va_copy it first.
void tirvo_eng_vsay(FILE *stream, const char *fmt, va_list args) {
    if (stream)
        std::vfprintf(stream, fmt, args);
}

void tirvo_eng_say(FILE *stream, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    tirvo_eng_vsay(stream, fmt, args);
    va_end(args);
}
