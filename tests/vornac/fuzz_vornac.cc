// libFuzzer target of vornac's front end: the input is a first-generation
// fingerprint text after one byte of options. Bit 0 starts the parse
// case-insensitive (-C), bit 1 prints the -D listing (to /dev/null), bit 2
// feeds the whole text to the variable-expression reader instead, bit 3
// also runs the automaton builder on a text that parsed.
//
// Besides the sanitizers, the target checks what callers rely on: the two
// parse entries agree on every text (success, or failure at the same
// offset); a tree keeps the documented shape (piece and atom types, bounds
// with max 0 or at least min, symbols below 258 with 256 never set,
// non-empty branches outside count expressions, nesting within the limit);
// every variable expression of a tree goes through the mask reader; an
// offset interval is either proper or the empty [1, 0]; a built DFA's
// successors, branch numbers and instruction fields stay in range.
#include "vornac/vornac_build.h"
#include "vornac/vornac_parse.h"
#include "vornac/vornac_store.h"
#include "vornac/vornac_varexp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

FILE *null_stream;
std::unique_ptr<vornac_variables> vars;

void check(bool ok) {
    if (!ok)
        std::abort();
}

void read_masks(const char *text, size_t length, vornac_masks *masks) {
    vornac_varexp_error error;
    if (vornac_varexp_read(vars.get(), text, length, masks, &error) != 0)
        check(error.message && error.offset <= length);
    check(masks->offset_min <= masks->offset_max ||
          (masks->offset_min == 1 && masks->offset_max == 0));
}

void check_branches(const vornac_branch *branch, int depth, bool count_body);

void check_atom(const vornac_atom *atom, int depth, bool countexp) {
    switch (atom->type) {
    case vornac_atom_type_subexp:
        check(depth <= VORNAC_MAX_NESTING);
        check(countexp || atom->branches);
        check_branches(atom->branches, depth + 1, countexp);
        break;
    case vornac_atom_type_bracket:
        check(atom->flags && atom->flags[256] == 0 && atom->flags[257] <= 1);
        break;
    case vornac_atom_type_any:
        break;
    case vornac_atom_type_char:
        check(atom->ch < 256 || atom->ch == VORNAC_SYMBOL_EOD);
        break;
    default:
        check(false);
    }
}

void check_branches(const vornac_branch *branch, int depth, bool count_body) {
    for (; branch; branch = branch->next) {
        check(count_body || branch->first);
        const vornac_piece *last = nullptr;
        for (const vornac_piece *piece = branch->first; piece; piece = piece->next) {
            check(piece->type <= vornac_piece_type_range);
            check(piece->max == 0 || piece->max >= piece->min);
            check(piece->atom != nullptr);
            check_atom(piece->atom, depth, piece->is_countexp);
            vornac_masks masks;
            vornac_masks_init(&masks);
            for (const vornac_text *text = piece->varexp; text; text = text->next)
                read_masks(text->chars, text->length, &masks);
            last = piece;
        }
        check(branch->last == last);
    }
}

// Builds the DFA and checks what the writer and a reader rely on.
void check_build(const char *text, size_t size, bool case_insensitive) {
    const std::unique_ptr<vornac_dfa> dfa =
        vornac_compile(text, size, 7, 0, nullptr, 0, {case_insensitive, nullptr});
    if (!dfa)
        return;
    const size_t states = dfa->states.size();
    check(states >= 1 && states <= VORNAC_DFA_MAX_STATES);
    for (const vornac_dfa_state &state : dfa->states) {
        for (uint16_t next : state.next)
            check(next < states);
        for (uint16_t branch : state.branches)
            check(branch < dfa->branches.size());
    }
    for (const vornac_dfa_branch &branch : dfa->branches) {
        check(branch.info.cexp_index == VORNAC_NO_CEXP ||
              branch.info.cexp_index < dfa->cexps.size());
        for (int a = 0; a < 4; ++a)
            check(branch.masks[a].size() == dfa->mask_words &&
                  branch.pre_masks[a].size() == dfa->mask_words);
    }
    for (const vornac_cexp_insn &insn : dfa->cexps)
        if (insn.min == VORNAC_CEXP_CONTROL && insn.max_minus_1 == VORNAC_CEXP_SUB_DFA)
            check(((insn.set[2] << 8) | insn.set[3]) < static_cast<int>(states));
    vornac_list_cexps(null_stream, *dfa);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    null_stream = std::fopen("/dev/null", "w");
    vars = std::make_unique<vornac_variables>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t options = size ? data[0] : 0;
    if (size) {
        ++data;
        --size;
    }
    const char *text = reinterpret_cast<const char *>(data);
    vornac_variables_init(vars.get());
    if (options & 4) {
        vornac_masks masks;
        vornac_masks_init(&masks);
        read_masks(text, size, &masks);
        return 0;
    }
    bool case_insensitive = options & 1;
    vornac_parse_result syntax;
    size_t offset = vornac_parse_syntax(text, size, case_insensitive, &syntax);
    vornac_tree tree;
    vornac_parse_result compiled;
    vornac_parse_status status = vornac_parse_compile(
        text, size, case_insensitive, (options & 2) ? null_stream : nullptr, &tree, &compiled);
    check((status == vornac_parse_ok) == (offset == 0));
    if (status != vornac_parse_ok) {
        check(compiled.offset == syntax.offset && compiled.offset <= size);
        return 0;
    }
    check_branches(tree.branches, 0, false);
    vornac_tree_free(&tree);
    if (options & 8)
        check_build(text, size, case_insensitive);
    return 0;
}
