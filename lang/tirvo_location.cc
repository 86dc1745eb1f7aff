/*
 * Formats source locations for dump output and for message prefixes. The context's VGR flag
 * chooses between byte-offset ranges and line and column ranges.
 */
#include "lang/tirvo_location.h"

#include "compiler/tirvo_compile_ctx.h"

#include <cstdarg>
#include <cstdio>

const char *tirvo_location_text(const tirvo_compile_ctx *ctx, const tirvo_location *loc,
                                char *buf) {
    // The VGR text is limited to 24 bytes, that is 23 characters plus the zero, inside the 48-byte
    // buffer.
    if (ctx->flags.vgr_output)
        std::snprintf(buf, 24, "%d-%d", loc->first_offset, loc->last_offset);
    else
        std::snprintf(buf, TIRVO_LOCATION_TEXT_SIZE, "%d-%d,%d-%d", loc->first_line, loc->last_line,
                      loc->first_column, loc->last_column);
    return buf;
}

void tirvo_loc_message(const tirvo_compile_ctx *ctx, const tirvo_location *loc, const char *fmt,
                       ...) {
    // The prefix is printed first, and the caller's format then continues on the same line.
    if (ctx->flags.vgr_output)
        std::fprintf(tirvo_compile_messages(), "%d-%d: ", loc->first_offset, loc->last_offset);
    else
        std::fprintf(tirvo_compile_messages(), "%s:%d-%d,%d-%d: ", ctx->input_name, loc->first_line,
                     loc->last_line, loc->first_column, loc->last_column);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(tirvo_compile_messages(), fmt, ap);
    va_end(ap);
}
