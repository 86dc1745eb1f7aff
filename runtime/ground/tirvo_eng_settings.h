/* Engine settings: the process-wide values a host sets before it loads
 * fingerprint files or feeds a stream.
 *
 * - Three output streams: errors, warnings and debug output. There are no
 *   defaults: the host sets all three before any other call of the run-time
 *   library. Each stream is switched to unbuffered when it is set, so that
 *   the three interleave in the order written. Until a stream is set, output
 *   meant for it is dropped (never written to a null stream).
 * - The debug switch and the print-addresses switch. Debug on sets both
 *   flags from its argument and switches the two interpreter entries
 *   (tirvo_eng_exec and tirvo_eng_exec_special) to their tracing handlers;
 *   debug off clears the debug flag and switches them back. Each switch
 *   prints one line to the debug stream.
 * - The environment values that byte code reads: $major, $minor, $patch and
 *   $build (initially 0) and the fingerprint-language version $fpver
 *   (initially 1).
 * - The destination-port provider for $dport: a function and its argument.
 *   It has no default; the host sets it before any program that reads $dport
 *   runs. Without one, $dport reads as 0.
 *
 * Everything here is process-wide and unlocked: change it only while no
 * loader or engine call is running. The engine reads the values through
 * tirvo_eng_settings (C++ only) without a call.
 *
 * The interpreters own their handler tables. They hand this module their
 * switch functions through tirvo_eng_set_debug_switches; until they do,
 * debug on and off change only the flags and print the lines.
 *
 * The host-facing functions are declared in tirvo/tirvo.h; this header adds
 * what the engine itself uses.
 */
#ifndef TIRVO_BASE_TIRVO_ENG_SETTINGS_H
#define TIRVO_BASE_TIRVO_ENG_SETTINGS_H

#include <tirvo/tirvo.h>

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Switches one interpreter entry to its tracing handlers (`on` 1) or back
 * (`on` 0). Returns 0 when the switch completed. */
typedef int (*tirvo_eng_debug_switch_fn)(int on);

/* Engine-internal: the interpreters register the functions that switch
 * their handler tables (`exec` for tirvo_eng_exec, `exec_special` for
 * tirvo_eng_exec_special; null for none). Debug on and off call them. */
void tirvo_eng_set_debug_switches(tirvo_eng_debug_switch_fn exec,
                                  tirvo_eng_debug_switch_fn exec_special);

#ifdef __cplusplus
}

/* The settings as the engine reads them. Written only by the setters above. */
struct tirvo_eng_settings_record {
    FILE *error_stream;                       /* error messages, or null */
    FILE *warning_stream;                     /* warnings, or null */
    FILE *debug_stream;                       /* debug output, or null */
    int debug;                                /* 1 while debug output is on */
    int print_addresses;                      /* 1: traces print list addresses */
    uint32_t major;                           /* $major */
    uint32_t minor;                           /* $minor */
    uint32_t patch;                           /* $patch */
    uint32_t build;                           /* $build */
    uint32_t fpver;                           /* $fpver, the language version */
    tirvo_eng_dport_fn dport_fn;              /* destination-port provider, or null */
    void *dport_arg;                          /* its argument */
    tirvo_eng_debug_switch_fn exec_switch;    /* handler switch of tirvo_eng_exec, or null */
    tirvo_eng_debug_switch_fn special_switch; /* the same of tirvo_eng_exec_special */
};

/* The one settings record of the process. */
extern tirvo_eng_settings_record tirvo_eng_settings;

/* The debug stream while debug output is on and a stream is set, else null:
 * the test every trace makes before it prints. */
inline FILE *tirvo_eng_debug_out() {
    return tirvo_eng_settings.debug ? tirvo_eng_settings.debug_stream : nullptr;
}

/* Prints the formatted text to `stream`, or nothing when the host has not
 * set that stream (null): how every message of the loader and the engine
 * is written. */
__attribute__((format(printf, 2, 3))) void tirvo_eng_say(FILE *stream, const char *fmt, ...);

/* The same with the arguments as a va_list. */
void tirvo_eng_vsay(FILE *stream, const char *fmt, va_list args);

/* Prints "internal error\n" to the error stream (when one is set) and aborts
 * the process: for states that only a fault of the engine can reach. */
[[noreturn]] void tirvo_eng_internal_error();
#endif

#endif
