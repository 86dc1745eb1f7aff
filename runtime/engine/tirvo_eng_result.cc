/*
 * Maps an engine result code to its fixed English text, falling back to a placeholder for any code
 * outside the table.
 */
#include <tirvo/tirvo.h>

namespace {

// Texts of the codes 0 to 13, by code.
constexpr const char *result_texts[] = {
    "Undefined",
    "End of byte code program",
    "Context cannot be continued with missing character",
    "Reached end of input block",
    "Yield",
    "Unknown instruction",
    "Instruction not supported yet",
    "Unknown state",
    "Stack underflow",
    "Stack overflow",
    "Out of memory",
    "Divide by zero",
    "Offset missing (internal error)",
    "Variable frame missing (internal error)",
};

} // namespace

const char *tirvo_eng_error_name(int code) {
    // Derived from the array, so adding a text widens the accepted range with no other change.
    constexpr int count = static_cast<int>(sizeof result_texts / sizeof result_texts[0]);
    // For example, code 14 or -1 gets the placeholder rather than reading past the array.
    if (code < 0 || code >= count)
        return "<unknown error>";
    return result_texts[code];
}
