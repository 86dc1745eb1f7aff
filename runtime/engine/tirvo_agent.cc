/*
 * Builds an agent from matchables, each a list of fingerprint files, in a fixed order. First every
 * file variable goes into either the agent's shared set or the matchable's local set; these are
 * AVL trees ordered by size, name and owner. Each set is then laid out as a bit frame, every
 * bytecode program is copied into the agent's arena and relocated against those frames, and SHA-1
 * runs over load serials and relocated code to give the agent's digest. Binding stamps each
 * matchable with the agent and its index; after that, adding files or setting all_shared is
 * refused. On failure the agent is abandoned and its matchables are unbound. Accessors then read
 * code, files and shared variables, and a reverse map, built lazily, turns a frame position back
 * into a name.
 */
#include "runtime/engine/tirvo_agent.h"
#include "runtime/engine/tirvo_eng_ctx.h"

#include "runtime/ground/tirvo_alloc.h"
#include "runtime/ground/tirvo_assert.h"
#include "runtime/ground/tirvo_eng_settings.h"
#include "runtime/loader/tirvo_byc_insn.h"

#include <openssl/evp.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// ---------------------------------------------------------------------------
// Variable sets.

tirvo_reloc_var *var_of(qle_avl_node *node) {
    // The cast holds only while the AVL node is the first member of tirvo_reloc_var, so node and
    // variable share an address. A null node stays null.
    return reinterpret_cast<tirvo_reloc_var *>(node);
}

// The comparator is handed the payload, the bytes just past the node (see qle_avl_payload at the
// lookup). Stepping back one node gives the node, and so the variable.
const tirvo_reloc_var *var_of_payload(const void *payload) {
    return reinterpret_cast<const tirvo_reloc_var *>(static_cast<const qle_avl_node *>(payload) -
                                                     1);
}

// Larger size first, then the name byte-wise, then the owner's address.
int var_cmp(const void *a, const void *b) {
    const tirvo_reloc_var *x = var_of_payload(a);
    const tirvo_reloc_var *y = var_of_payload(b);
    if (x->size != y->size)
        return x->size > y->size ? -1 : 1;
    if (int c = std::strcmp(x->name, y->name))
        return c;
    // The owner keeps equal names and sizes held by different files or matchables apart. A null
    // owner (shared) sorts before any other.
    const auto ox = reinterpret_cast<uintptr_t>(x->owner);
    const auto oy = reinterpret_cast<uintptr_t>(y->owner);
    return ox < oy ? -1 : ox > oy ? 1 : 0;
}

// Only resets the fields and frees nothing, so calling it on a filled set leaks the set's
// variables.
void vars_init(tirvo_reloc_vars *set) {
    qle_avl_tree_init(&set->tree, var_cmp);
    set->count = 0;
    set->reverse_map = nullptr;
}

void var_free(qle_avl_node *node) {
    tirvo_reloc_var *v = var_of(node);
    tirvo_release(tirvo_alloc_kind_reloc_var_name, v->name);
    tirvo_release(tirvo_alloc_kind_reloc_var, v);
}

// Releases every variable with its name, then the reverse map; the set is
// left empty.
void vars_release(tirvo_reloc_vars *set) {
    qle_avl_tree_destroy(&set->tree, var_free);
    tirvo_release(tirvo_alloc_kind_reverse_map, set->reverse_map);
    // Re-initialising makes the set usable again and leaves reverse_map null, as make_reverse_map
    // asserts.
    vars_init(set);
}

tirvo_reloc_var *vars_find(const tirvo_reloc_vars *set, const char *name, int32_t size,
                           const void *owner) {
    // A zeroed stack key: var_cmp reads only name, size and owner, so the node and frame_pos are
    // never looked at.
    tirvo_reloc_var key{};
    key.name = const_cast<char *>(name);
    key.size = size;
    key.owner = owner;
    return var_of(qle_avl_tree_find(&set->tree, qle_avl_payload(&key.node)));
}

// Adds (name, size, owner) to `set` unless it is there. -1 when there is no
// storage.
int vars_add(tirvo_reloc_vars *set, const char *name, int32_t size, const void *owner) {
    // A duplicate (same name, size and owner) adds nothing. A file that lists a variable twice
    // gets one slot, while the same local name in two files gets two.
    if (vars_find(set, name, size, owner))
        return 0;
    auto *v = static_cast<tirvo_reloc_var *>(
        tirvo_obtain_zeroed(tirvo_alloc_kind_reloc_var, sizeof(tirvo_reloc_var)));
    if (!v)
        return -1;
    // The name is copied with its terminator, so the set does not keep pointers into the
    // fingerprint's strings.
    const size_t len = std::strlen(name) + 1;
    v->name = static_cast<char *>(tirvo_obtain(tirvo_alloc_kind_reloc_var_name, len));
    if (!v->name) {
        tirvo_release(tirvo_alloc_kind_reloc_var, v);
        return -1;
    }
    std::memcpy(v->name, name, len);
    v->size = size;
    v->owner = owner;
    qle_avl_node_init(&v->node);
    // Duplicates were ruled out above, so any insert error is treated as an engine fault and
    // aborts rather than returning -1.
    if (int err = qle_avl_tree_insert(&set->tree, &v->node)) {
        tirvo_eng_say(tirvo_eng_settings.error_stream, "internal error in avl_tree_insert: %d\n",
                      err);
        std::abort();
    }
    return 0;
}

// Running state of a frame layout.
struct layout_state {
    int64_t offset;    // next free bit
    int32_t prev_size; // size of the variable placed last
    FILE *dbg;         // debug stream, or null
    bool too_far;      // a variable lies beyond the largest operand
};

int layout_one(qle_avl_tree *, qle_avl_node *node, void *user) {
    auto *curr_off = static_cast<layout_state *>(user);
    tirvo_reloc_var *var_node = var_of(node);
    // The walk visits the tree in falling size, so each size is at most the previous one. The
    // first comparison is against the 64 set in vars_layout.
    TIRVO_ASSERT(var_node->size <= curr_off->prev_size);
    // The start bit is checked before placing. A variable starting past the limit stops the walk,
    // and vars_layout reads too_far rather than the walk's result.
    if (curr_off->offset > TIRVO_AGENT_MAX_FRAME_POS) {
        curr_off->too_far = true;
        return 1;
    }
    // The cast cannot lose bits, since offset was just checked against TIRVO_AGENT_MAX_FRAME_POS.
    var_node->frame_pos = static_cast<int32_t>(curr_off->offset);
    curr_off->offset += var_node->size;
    curr_off->prev_size = var_node->size;
    tirvo_eng_say(curr_off->dbg, "  variable %s (size %d, shared %d): offset %d\n", var_node->name,
                  var_node->size, var_node->owner == nullptr ? 1 : 0, var_node->frame_pos);
    return 0;
}

// Places the variables of `set` in tree order; stores the frame size in
// bytes. Returns -1, after a message, when a variable would lie beyond the
// largest bit position a variable operand can hold.
int vars_layout(tirvo_reloc_vars *set, int32_t *frame_size) {
    // The walk starts at bit 0, with 64 as the largest size the first variable may have.
    layout_state st{0, 64, tirvo_eng_debug_out(), false};
    const int result = qle_avl_tree_walk(&set->tree, layout_one, &st);
    if (st.too_far) {
        tirvo_eng_say(tirvo_eng_settings.error_stream,
                      "variable frame too large: bit position %" PRId64 " is beyond %d\n",
                      st.offset, TIRVO_AGENT_MAX_FRAME_POS);
        return -1;
    }
    TIRVO_ASSERT(result == 0);
    *frame_size = static_cast<int32_t>((st.offset + 7) / 8);
    tirvo_eng_say(st.dbg, "variable_frame_size: %d\n", *frame_size);
    return 0;
}

// Counts every node. make_reverse_map sizes its array with this count.
int count_one(qle_avl_tree *, qle_avl_node *, void *user) {
    ++*static_cast<int32_t *>(user);
    return 0;
}

// Cursor of the walk that fills a reverse map.
struct map_fill {
    // The next free slot of the reverse map, advanced by fill_one.
    tirvo_reloc_var **next;
};

// Writes variables in tree order. There are exactly as many as count_one counted on the same tree
// just before.
int fill_one(qle_avl_tree *, qle_avl_node *node, void *user) {
    auto *f = static_cast<map_fill *>(user);
    *f->next++ = var_of(node);
    return 0;
}

// Orders reverse-map entries by frame position for the binary search in tirvo_reloc_vars_name_of.
int by_frame_pos(const void *a, const void *b) {
    const int32_t x = (*static_cast<tirvo_reloc_var *const *>(a))->frame_pos;
    const int32_t y = (*static_cast<tirvo_reloc_var *const *>(b))->frame_pos;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Makes the reverse map of `set`: its variables sorted by frame position.
// -1 when there is no storage.
int make_reverse_map(tirvo_reloc_vars *reloc_vars) {
    // The map is built once per set. count is set only here, never by vars_add.
    TIRVO_ASSERT_TEXT(reloc_vars->reverse_map == nullptr, "reloc_vars->reverse_map == NULL");
    int32_t count = 0;
    qle_avl_tree_walk(&reloc_vars->tree, count_one, &count);
    auto **map = static_cast<tirvo_reloc_var **>(tirvo_obtain(
        tirvo_alloc_kind_reverse_map, sizeof(tirvo_reloc_var *) * (count > 0 ? count : 1)));
    if (!map)
        return -1;
    map_fill fill{map};
    qle_avl_tree_walk(&reloc_vars->tree, fill_one, &fill);
    // Tree order is by size and name, not position, so the map has to be sorted before the binary
    // search can use it.
    std::qsort(map, static_cast<size_t>(count), sizeof *map, by_frame_pos);
    reloc_vars->count = count;
    reloc_vars->reverse_map = map;
    return 0;
}

// ---------------------------------------------------------------------------
// Arena.

// Header of each block; the caller's bytes follow it, aligned for any object.
struct alignas(std::max_align_t) arena_header {
    // Link into arena->blocks. It sits at the start of the header, so the header address is the
    // address obtain returned.
    tirvo_arena_block block;
};

void *arena_obtain(size_t size) {
    return tirvo_obtain(tirvo_alloc_kind_arena_block, size);
}

void arena_release(void *block) {
    tirvo_release(tirvo_alloc_kind_arena_block, block);
}

void arena_init(tirvo_arena *arena) {
    arena->valid = 1;
    dl_list_init(&arena->blocks);
    arena->obtain = arena_obtain;
    arena->release = arena_release;
}

// `size` zeroed bytes in a block of their own, or null.
void *arena_alloc(tirvo_arena *arena, size_t size) {
    TIRVO_ASSERT(arena->valid == 1);
    // The header is padded to max_align_t, so h + 1 is aligned for any object the caller stores.
    auto *h = static_cast<arena_header *>(arena->obtain(sizeof(arena_header) + size));
    if (!h)
        return nullptr;
    dl_list_append(&arena->blocks, &h->block.list);
    void *data = h + 1;
    // Zeroed memory means arrays such as agent->parts start with zero counts and null pointers
    // before they are filled.
    std::memset(data, 0, size);
    return data;
}

// Releases every block. An arena with a wrong validity mark was never set up
// or has been overwritten: releasing its blocks could free anything.
void arena_release_all(tirvo_arena *arena) {
    TIRVO_ASSERT(arena->valid == 1);
    // The safe variant is needed because each block is unlinked and freed while the list is being
    // walked.
    dl_list_for_each_safe(pos, &arena->blocks) {
        dl_list_remove(pos);
        // dl_list_entry steps back from the link to the header, the pointer obtain handed out.
        arena->release(dl_list_entry(pos, arena_header, block.list));
    }
}

// ---------------------------------------------------------------------------
// Matchables.

tirvo_matchable_file *file_entry(dl_list *pos) {
    return dl_list_entry(pos, tirvo_matchable_file, list);
}

// Puts a matchable back in the state it had before it was bound.
void matchable_unbind(tirvo_matchable *m) {
    vars_release(&m->local_vars);
    m->agent = nullptr;
    m->index = 0;
    m->local_frame_size = 0;
    // -1 is the "no offset variable" value that tirvo_matchable_new also sets.
    m->offset_position = -1;
}

// ---------------------------------------------------------------------------
// Making the agent.

struct md_ctx_free {
    // Deleter, so the digest context is freed on every return from bind.
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, md_ctx_free>;

// Feeds `n` bytes of `v`, least significant first.
bool digest_le(EVP_MD_CTX *md, uint64_t v, int n) {
    // n must be at most 8. For v = 0x0102 and n = 4 the bytes fed are 02 01 00 00.
    uint8_t bytes[8];
    tirvo_byc_write_le(bytes, n, v);
    return EVP_DigestUpdate(md, bytes, static_cast<size_t>(n)) == 1;
}

// Checks the arguments before anything is changed; prints why they are
// refused and returns -1.
int check_matchables(int n, tirvo_matchable **ms, tirvo_agent_filter_fn filter) {
    // Everything is checked before any storage is taken, so a refusal leaves the matchables
    // unchanged.
    FILE *err = tirvo_eng_settings.error_stream;
    if (!filter) {
        tirvo_eng_say(err, "cannot make an agent: no situation filter given\n");
        return -1;
    }
    // n = 0 with a null array is accepted and gives an agent with no matchables.
    if (n < 0 || n > TIRVO_AGENT_MAX_MATCHABLES || (n > 0 && !ms)) {
        tirvo_eng_say(err, "cannot make an agent of %d matchables: at most %d are possible\n", n,
                      TIRVO_AGENT_MAX_MATCHABLES);
        return -1;
    }
    // Each matchable must be non-null, unbound and not repeated. The repeat check is quadratic,
    // with n bounded by TIRVO_AGENT_MAX_MATCHABLES.
    for (int i = 0; i < n; ++i) {
        const char *why = nullptr;
        if (!ms[i])
            why = "it is null";
        else if (ms[i]->agent)
            why = "it is bound to an agent already";
        for (int j = 0; !why && j < i; ++j)
            if (ms[j] == ms[i])
                why = "it is given twice";
        if (why) {
            tirvo_eng_say(err, "cannot make an agent: matchable %d refused: %s\n", i, why);
            return -1;
        }
    }
    return 0;
}

// Step 2: every variable of every file goes to its set.
int register_variables(tirvo_agent *agent) {
    for (int i = 0; i < agent->num_matchables; ++i) {
        tirvo_matchable *m = agent->matchables[i];
        dl_list_for_each(pos, &m->files) {
            const tirvo_fingerprint *file = file_entry(pos)->file;
            for (int32_t v = 0; v < file->num_variables; ++v) {
                const tirvo_fp_variable *var = &file->variables[v];
                // "offset" is owned by the matchable, so all its files share one offset slot.
                // Other locals are owned by their file, so the same name in two files gets two
                // slots.
                const void *owner = std::strcmp(var->name, "offset") == 0
                                        ? static_cast<const void *>(m)
                                        : static_cast<const void *>(file);
                // Shared variables have a null owner, so one name and size gives one slot across
                // all matchables.
                if (var->is_shared)
                    owner = nullptr;
                tirvo_reloc_vars *set =
                    var->is_shared || m->all_shared ? &agent->shared_vars : &m->local_vars;
                // The only failure here is lack of storage, which bind leaves to the caller to
                // report.
                if (vars_add(set, var->name, var->size, owner))
                    return -1;
            }
        }
    }
    return 0;
}

// Step 3: frame layout of the shared set and of every local set.
int lay_out_frames(tirvo_agent *agent) {
    FILE *dbg = tirvo_eng_debug_out();
    tirvo_eng_say(dbg, "relocated shared variables:\n");
    // Each set is laid out on its own, so local frames and the shared frame all start at bit 0.
    if (vars_layout(&agent->shared_vars, &agent->shared_frame_size))
        return -1;
    for (int i = 0; i < agent->num_matchables; ++i) {
        tirvo_eng_say(dbg, "relocated local vars for matchable %d:\n", i);
        tirvo_matchable *m = agent->matchables[i];
        if (vars_layout(&m->local_vars, &m->local_frame_size))
            return -1;
    }
    return 0;
}

// Step 4: the load serials of every file, matchable by matchable.
bool digest_serials(EVP_MD_CTX *md, const tirvo_agent *agent) {
    for (int i = 0; i < agent->num_matchables; ++i) {
        dl_list_for_each(pos, &agent->matchables[i]->files) {
            // Each file's 8-byte load serial, in list order.
            if (!digest_le(md, file_entry(pos)->file->load_serial, 8))
                return false;
        }
        // An all-ones separator after each matchable, with one more at the end. The files {A} and
        // {B, C} feed A, M, B, C, M, M, so moving a file to another matchable changes the digest.
        if (!digest_le(md, UINT64_MAX, 8))
            return false;
    }
    return digest_le(md, UINT64_MAX, 8);
}

// Fills the variable operand of relocation `rle` in `byc`.
void relocate_variable(tirvo_agent *agent, tirvo_matchable *m, const tirvo_fingerprint *file,
                       const tirvo_fp_reloc *rle, uint8_t *byc) {
    // The owner is the file or null, never the matchable, which is why "offset" must not reach
    // this lookup as a local.
    const tirvo_fp_variable &tmp_var = file->variables[rle->variable_id];
    const void *owner = tmp_var.is_shared ? nullptr : static_cast<const void *>(file);
    if (!tmp_var.is_shared)
        TIRVO_ASSERT_TEXT(std::strcmp("offset", tmp_var.name), "strcmp(\"offset\", tmp_var.name)");
    tirvo_reloc_var *found = nullptr;
    // An all_shared matchable has an empty local set, so the lookup is skipped.
    if (!m->all_shared)
        found = vars_find(&m->local_vars, tmp_var.name, tmp_var.size, owner);
    if (found) {
        // The opcode just before the operand must have a local variant. A local variable is
        // reached through the matchable's own frame, not the shared one.
        TIRVO_ASSERT_TEXT(tirvo_byc_change_to_local(byc[rle->pos - 1]) != TIRVO_BYC_UNDEFINED,
                          "tirvo_byc_change_to_local( (*byc)[rle->pos - 1]) != "
                          "TIRVO_BYC_UNDEFINED");
        byc[rle->pos - 1] = tirvo_byc_change_to_local(byc[rle->pos - 1]);
    } else {
        // Shared variables, and the variables of all_shared matchables, are found here with the
        // same owner as when they were registered.
        found = vars_find(&agent->shared_vars, tmp_var.name, tmp_var.size, owner);
    }
    if (!found) {
        tirvo_eng_say(tirvo_eng_settings.error_stream,
                      "internal error: variable %s%s@%d could not be found\n",
                      tmp_var.is_shared ? "$" : "", tmp_var.name, tmp_var.size);
        std::abort();
    }
    // The operand after the opcode receives the variable's bit position as 24 bits.
    tirvo_byc_write_u24(byc + rle->pos, static_cast<uint32_t>(found->frame_pos));
}

// What relocating one program needs besides the program.
struct reloc_env {
    tirvo_agent *agent;
    tirvo_matchable *m;
    const tirvo_fingerprint *file;
    // Asked per situation id whether the matchable keeps it.
    tirvo_agent_filter_fn filter;
    void *filter_data;
};

// Copies program `p`, appends END and applies its relocation entries.
// Returns the copy, or null when there is no storage.
uint8_t *relocate_program(const reloc_env &e, const tirvo_fp_bycp *p) {
    // One byte more than the program, for the END terminator.
    auto *byc = static_cast<uint8_t *>(arena_alloc(&e.agent->arena, size_t(p->len) + 1));
    if (!byc)
        return nullptr;
    // An empty program may have no code to copy, so the copy is skipped.
    if (p->len > 0)
        std::memcpy(byc, p->code, size_t(p->len));
    byc[p->len] = TIRVO_BYC_END;
    for (int32_t r = 0; r < p->num_relocs; ++r) {
        const tirvo_fp_reloc *rle = &p->relocs[r];
        switch (rle->type) {
        case tirvo_fp_reloc_type_sid_literal:
            // The filter gets its data, the 32-bit situation id and the matchable's index. When it
            // refuses, the opcode byte and the 4-byte id are overwritten by 5 bytes of NOPs.
            if (!e.filter(e.filter_data, tirvo_byc_read_u32(byc + rle->pos), e.m->index))
                tirvo_byc_write_nop(byc + rle->pos - 1, 5);
            break;
        case tirvo_fp_reloc_type_regex_entry_id:
            // Regex entry ids are left as they were copied.
            break;
        case tirvo_fp_reloc_type_variable:
            relocate_variable(e.agent, e.m, e.file, rle, byc);
            break;
        // An unknown type is reported but the program is still returned with that entry not
        // applied.
        default:
            tirvo_eng_say(tirvo_eng_settings.error_stream,
                          "internal error: unknown relocation entry type: %d\n", rle->type);
            break;
        }
    }
    return byc;
}

// Step 5 for one matchable: relocated code of every program of every file,
// fed to the digest, then the offset position. -1 when there is no storage.
int relocate_matchable(tirvo_agent *agent, int i, EVP_MD_CTX *md, tirvo_agent_filter_fn filter,
                       void *filter_data) {
    tirvo_matchable *m = agent->matchables[i];
    tirvo_agent_part *part = &agent->parts[i];
    // The number of slots comes from num_files, which tirvo_matchable_add_file keeps equal to the
    // length of the file list.
    part->num_files = m->num_files;
    part->files = static_cast<tirvo_agent_file_part *>(
        arena_alloc(&agent->arena, sizeof(tirvo_agent_file_part) * size_t(m->num_files)));
    if (!part->files)
        return -1;
    int j = 0;
    dl_list_for_each(pos, &m->files) {
        tirvo_agent_file_part *fpart = &part->files[j++];
        fpart->file = file_entry(pos)->file;
        fpart->num_progs = fpart->file->num_byc_progs;
        fpart->code = static_cast<uint8_t **>(
            arena_alloc(&agent->arena, sizeof(uint8_t *) * size_t(fpart->num_progs)));
        if (!fpart->code)
            return -1;
        const reloc_env e{agent, m, fpart->file, filter, filter_data};
        for (int32_t k = 0; k < fpart->num_progs; ++k) {
            const tirvo_fp_bycp *p = &fpart->file->bycps[k];
            fpart->code[k] = relocate_program(e, p);
            if (!fpart->code[k])
                return -1;
            // The length is fed as 4 bytes, followed by the code without its END byte, so programs
            // cannot run into each other in the hash.
            if (!digest_le(md, uint32_t(p->len), 4) ||
                EVP_DigestUpdate(md, fpart->code[k], size_t(p->len)) != 1)
                return -1;
        }
    }
    const tirvo_reloc_vars *set = m->all_shared ? &agent->shared_vars : &m->local_vars;
    // "offset" is searched with size 32 and the matchable as owner, matching how
    // register_variables filed it. If there is none, the position stays -1.
    const tirvo_reloc_var *offset = vars_find(set, "offset", 32, m);
    m->offset_position = offset ? offset->frame_pos : -1;
    return 0;
}

// Step 7: the relocated code of every program.
void print_relocated(FILE *dbg, const tirvo_agent *agent) {
    std::fprintf(dbg, "agent part relocated bycps:\n");
    for (int i = 0; i < agent->num_matchables; ++i) {
        const tirvo_agent_part *part = &agent->parts[i];
        for (int j = 0; j < part->num_files; ++j)
            for (int32_t k = 0; k < part->files[j].num_progs; ++k) {
                std::fprintf(dbg, "matchable %d, file %d, bycp %d:\n", i, j, k);
                // The length excludes the END byte that relocate_program appended.
                tirvo_byc_print_code(dbg, part->files[j].code[k], part->files[j].file->bycps[k].len,
                                     "    ");
            }
    }
}

// Steps 2 to 6 over an agent whose matchables are recorded. -1 on failure:
// no storage (the caller reports it) or a refusal (reported here, with
// `*reported` set).
int bind(tirvo_agent *agent, tirvo_agent_filter_fn filter, void *filter_data, bool *reported) {
    // The order is needed: relocation reads the frame_pos that layout assigns, and layout needs
    // every variable registered.
    if (register_variables(agent))
        return -1;
    // Only a layout refusal is reported inside. Every other -1 from bind is lack of storage or a
    // digest failure.
    if (lay_out_frames(agent)) {
        *reported = true;
        return -1;
    }
    // The digest is SHA-1.
    md_ctx_ptr md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1 ||
        !digest_serials(md.get(), agent))
        return -1;
    for (int i = 0; i < agent->num_matchables; ++i)
        if (relocate_matchable(agent, i, md.get(), filter, filter_data))
            return -1;
    unsigned int len = 0;
    uint8_t out[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(md.get(), out, &len) != 1)
        return -1;
    // SHA-1 gives 20 bytes, and tirvo_agent_digest_compare reads five 4-byte words of
    // agent->digest.
    if (len != sizeof agent->digest) {
        tirvo_eng_say(tirvo_eng_settings.error_stream,
                      "internal error: hash length not what expected (was: %d, expected: %zd)\n",
                      static_cast<int>(len), sizeof agent->digest);
        std::abort();
    }
    std::memcpy(agent->digest, out, sizeof agent->digest);
    return 0;
}

// Releases what a failed tirvo_agent_new made and gives the matchables back
// to the caller as they were.
void agent_abandon(tirvo_agent *agent) {
    // num_matchables is still 0 when parts could not be obtained, so only matchables that were
    // actually stamped are unbound.
    for (int i = 0; i < agent->num_matchables; ++i)
        matchable_unbind(agent->matchables[i]);
    vars_release(&agent->shared_vars);
    // The arena holds the matchable array, the parts and every relocated copy, so this frees them
    // all together.
    arena_release_all(&agent->arena);
    tirvo_release(tirvo_alloc_kind_agent, agent);
}

} // namespace

extern "C" {

tirvo_matchable *tirvo_matchable_new(void) {
    // Zeroed, so num_files, num_start_dfas, all_shared, index and agent all start at 0.
    auto *m = static_cast<tirvo_matchable *>(
        tirvo_obtain_zeroed(tirvo_alloc_kind_matchable, sizeof(tirvo_matchable)));
    if (!m)
        return nullptr;
    dl_list_init(&m->files);
    vars_init(&m->local_vars);
    m->offset_position = -1;
    return m;
}

int tirvo_matchable_add_file(tirvo_matchable *matchable, const tirvo_fingerprint *file) {
    FILE *err = tirvo_eng_settings.error_stream;
    // The agent's tables were made for the files the matchable had.
    if (matchable->agent) {
        tirvo_eng_say(err, "Cannot add fingerprint file %s: the matchable is bound to an agent\n",
                      file->file_name);
        return -1;
    }
    // A low-level DFA lists situation ids where programs are expected and
    // has no special targets; the engine runs neither it nor a file that
    // has no DFA to start from.
    if (file->low_level_dfa) {
        tirvo_eng_say(err, "Cannot match fingerprint file %s: it holds a low-level DFA\n",
                      file->file_name);
        return -1;
    }
    if (file->num_dfas <= 0) {
        tirvo_eng_say(err, "Cannot match fingerprint file %s: it holds no DFA\n", file->file_name);
        return -1;
    }
    // TIRVO_MATCHABLE_FULL, unlike -1, tells the caller the file was skipped for a limit and not
    // for an error.
    if (matchable->num_files >= TIRVO_MATCHABLE_MAX_FILES) {
        tirvo_eng_say(err, "Too many files in a matchable: ignoring %s\n", file->file_name);
        return TIRVO_MATCHABLE_FULL;
    }
    // A stream runs at most TIRVO_ENG_MAX_PARALLEL automata at once: a file
    // whose start automata would pass that with the others' would lose
    // situations at every stream start.
    const int32_t starts = tirvo_file_num_start_dfas(file);
    if (matchable->num_start_dfas + starts > TIRVO_ENG_MAX_PARALLEL) {
        tirvo_eng_say(err,
                      "Too many start automata in a matchable: ignoring %s (it starts %d, the "
                      "matchable's files %d, of at most %d)\n",
                      file->file_name, starts, matchable->num_start_dfas, TIRVO_ENG_MAX_PARALLEL);
        return TIRVO_MATCHABLE_FULL;
    }
    auto *entry = static_cast<tirvo_matchable_file *>(
        tirvo_obtain_zeroed(tirvo_alloc_kind_matchable_files, sizeof(tirvo_matchable_file)));
    if (!entry)
        return -1;
    entry->file = file;
    dl_list_append(&matchable->files, &entry->list);
    matchable->num_start_dfas += starts;
    // The warning is given only once, when the count first passes TIRVO_MATCHABLE_COUNTED_FILES.
    if (++matchable->num_files == TIRVO_MATCHABLE_COUNTED_FILES + 1)
        tirvo_eng_say(
            tirvo_eng_settings.warning_stream,
            "warning: more than %d files in a matchable. The limits for concurrent instances of "
            "subexpressions and variable expressions work only for the first %d files in each "
            "matchable. (The global limit of %d instances works even in this case.) The %d + "
            "1'th file in this matchable was %s.\n",
            TIRVO_MATCHABLE_COUNTED_FILES, TIRVO_MATCHABLE_COUNTED_FILES, TIRVO_MATCHABLE_MAX_FILES,
            TIRVO_MATCHABLE_COUNTED_FILES, file->file_name);
    return 0;
}

void tirvo_matchable_set_all_shared(tirvo_matchable *matchable) {
    // Once bound, the frames are laid out: moving the variables would send
    // the matchers to the wrong frame.
    if (!matchable->agent)
        matchable->all_shared = 1;
}

int tirvo_matchable_num_files(const tirvo_matchable *matchable) {
    return matchable->num_files;
}

void tirvo_matchable_print(FILE *stream, const tirvo_matchable *matchable) {
    // An unbound matchable prints index 0, the same as the first matchable of an agent.
    std::fprintf(stream, "matchable ix %d (within this agent): ", matchable->index);
    dl_list_for_each(pos, &matchable->files) {
        std::fprintf(stream, "fingerprint file: %s ", file_entry(pos)->file->file_name);
    }
    std::fprintf(stream, "\n");
}

void tirvo_matchable_free(tirvo_matchable *matchable) {
    if (!matchable)
        return;
    // Only the list entries are freed. The fingerprint files stay with the caller.
    dl_list_for_each_safe(pos, &matchable->files) {
        dl_list_remove(pos);
        tirvo_release(tirvo_alloc_kind_matchable_files, file_entry(pos));
    }
    vars_release(&matchable->local_vars);
    tirvo_release(tirvo_alloc_kind_matchable, matchable);
}

tirvo_agent *tirvo_agent_new(int n, tirvo_matchable **matchables, tirvo_agent_filter_fn filter,
                             void *filter_data) {
    // Checking comes first, so a refusal takes no storage and leaves the matchables unbound.
    if (check_matchables(n, matchables, filter))
        return nullptr;
    auto *agent = static_cast<tirvo_agent *>(
        tirvo_obtain_zeroed(tirvo_alloc_kind_agent, sizeof(tirvo_agent)));
    if (!agent)
        return nullptr;
    arena_init(&agent->arena);
    vars_init(&agent->shared_vars);
    // At least one slot, so n = 0 still gets non-null arrays.
    const size_t count = n > 0 ? size_t(n) : 1;
    agent->matchables = static_cast<tirvo_matchable **>(
        arena_alloc(&agent->arena, sizeof(tirvo_matchable *) * count));
    if (!agent->matchables) {
        agent_abandon(agent);
        return nullptr;
    }
    agent->parts = static_cast<tirvo_agent_part *>(
        arena_alloc(&agent->arena, sizeof(tirvo_agent_part) * count));
    bool reported = false;
    // Matchables are stamped only when both arrays exist, so agent_abandon unbinds exactly those
    // that were stamped.
    if (agent->parts) {
        agent->num_matchables = n;
        for (int i = 0; i < n; ++i) {
            agent->matchables[i] = matchables[i];
            matchables[i]->index = i;
            matchables[i]->agent = agent;
        }
    }
    // reported keeps a layout refusal, already explained, from also being printed as out of
    // memory.
    if (!agent->parts || bind(agent, filter, filter_data, &reported)) {
        if (!reported)
            tirvo_eng_say(tirvo_eng_settings.error_stream,
                          "out of memory while allocating a new dynamic agent\n");
        agent_abandon(agent);
        return nullptr;
    }
    if (FILE *dbg = tirvo_eng_debug_out())
        print_relocated(dbg, agent);
    return agent;
}

void tirvo_agent_free(tirvo_agent *agent) {
    if (!agent)
        return;
    // The agent frees its matchables, so after a successful tirvo_agent_new the caller must not
    // free them too.
    for (int i = 0; i < agent->num_matchables; ++i)
        tirvo_matchable_free(agent->matchables[i]);
    vars_release(&agent->shared_vars);
    arena_release_all(&agent->arena);
    tirvo_release(tirvo_alloc_kind_agent, agent);
}

int tirvo_agent_shared_frame_size(const tirvo_agent *agent) {
    return agent->shared_frame_size;
}

void *tirvo_agent_new_shared_frame(const tirvo_agent *agent) {
    // One byte at least, so that an empty frame is still a block.
    const size_t size = agent->shared_frame_size > 0 ? size_t(agent->shared_frame_size) : 1;
    return tirvo_obtain_zeroed(tirvo_alloc_kind_shared_frame, size);
}

void tirvo_agent_free_shared_frame(void *frame) {
    tirvo_release(tirvo_alloc_kind_shared_frame, frame);
}

// The pointer lies inside the agent and stays valid until tirvo_agent_free.
const uint8_t *tirvo_agent_digest(const tirvo_agent *agent) {
    return agent->digest;
}

void tirvo_agent_digest_copy(uint8_t *out, const tirvo_agent *agent) {
    std::memcpy(out, agent->digest, sizeof agent->digest);
}

int tirvo_agent_digest_compare(const uint8_t *digest, const tirvo_agent *agent) {
    // The words are read least significant byte first, as they lie in memory
    // on the little-endian hosts the digest was designed on.
    for (int w = 0; w < 5; ++w) {
        const uint32_t x = tirvo_byc_read_u32(digest + 4 * w);
        const uint32_t y = tirvo_byc_read_u32(agent->digest + 4 * w);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

int32_t tirvo_agent_var_pos(const tirvo_agent *agent, const char *name, int32_t size) {
    // Only shared variables (null owner) are found. Variables that an all_shared matchable moved
    // into the shared set keep a non-null owner, so this lookup does not return them.
    const tirvo_reloc_var *v = vars_find(&agent->shared_vars, name, size, nullptr);
    return v ? v->frame_pos : -1;
}

int tirvo_agent_get_var(const void *frame, const tirvo_agent *agent, const char *name, int32_t size,
                        uint64_t *value) {
    const int32_t pos = tirvo_agent_var_pos(agent, name, size);
    if (pos < 0)
        return -1;
    // frame_pos is in bits. Position 41 with size 1 reads byte 5, bit 1, while size 32 reads 4
    // bytes least significant first from pos / 8.
    const auto *bytes = static_cast<const uint8_t *>(frame) + pos / 8;
    *value = size == 1 ? (*bytes >> (pos % 8)) & 1u : tirvo_byc_read_le(bytes, size / 8);
    return 0;
}

int tirvo_agent_set_var(void *frame, const tirvo_agent *agent, const char *name, int32_t size,
                        uint64_t value) {
    const int32_t pos = tirvo_agent_var_pos(agent, name, size);
    if (pos < 0)
        return -1;
    auto *bytes = static_cast<uint8_t *>(frame) + pos / 8;
    if (size == 1) {
        // Only the one bit is changed, so the 1-bit variables that share this byte keep their
        // values.
        const auto bit = static_cast<uint8_t>(1u << (pos % 8));
        *bytes = static_cast<uint8_t>((*bytes & ~bit) | ((value & 1u) ? bit : 0));
    } else {
        tirvo_byc_write_le(bytes, size / 8, value);
    }
    // With debug output on, the value is read back through the getter, so the message shows what
    // the frame now holds.
    if (FILE *dbg = tirvo_eng_debug_out()) {
        uint64_t back = 0;
        if (tirvo_agent_get_var(frame, agent, name, size, &back)) {
            tirvo_eng_say(tirvo_eng_settings.error_stream, "internal error\n");
            std::abort();
        }
        std::fprintf(dbg, "variable $%s@%d set to %" PRIu64 "\n", name, size, back);
    }
    return 0;
}

int tirvo_file_for_each_sid(const tirvo_fingerprint *file, int (*fn)(int32_t sid, void *data),
                            void *data) {
    // Stops at the first nonzero return from fn and passes it back. It returns 0 when every call
    // returns 0 or the file has no situations.
    for (int32_t i = 0; i < file->num_situations; ++i)
        if (int r = fn(file->situations[i], data))
            return r;
    return 0;
}

const char *tirvo_file_name(const tirvo_fingerprint *file) {
    return file->file_name;
}

int32_t tirvo_file_id(const tirvo_fingerprint *file) {
    return file->file_id;
}

int32_t tirvo_file_num_situations(const tirvo_fingerprint *file) {
    return file->num_situations;
}

int tirvo_file_num_start_dfas(const tirvo_fingerprint *file) {
    // A file is counted as starting at least one automaton even when it declares none.
    return file->num_start_dfas > 1 ? file->num_start_dfas : 1;
}

int tirvo_file_has_variable(const tirvo_fingerprint *file, const char *name, int32_t size,
                            int shared) {
    for (int32_t k = 0; k < file->num_variables; ++k) {
        const tirvo_fp_variable &v = file->variables[k];
        // Sharing is compared as a truth value, so any nonzero shared matches any nonzero
        // is_shared.
        if ((v.is_shared != 0) == (shared != 0) && v.size == size && std::strcmp(v.name, name) == 0)
            return 1;
    }
    return 0;
}

} // extern "C"

const tirvo_fingerprint *tirvo_agent_file(const tirvo_agent *agent, int matchable_ix, int file_ix) {
    // tirvo_agent_num_files also asserts that matchable_ix is in range.
    TIRVO_ASSERT(file_ix >= 0 && file_ix < tirvo_agent_num_files(agent, matchable_ix));
    return agent->parts[matchable_ix].files[file_ix].file;
}

int tirvo_agent_num_files(const tirvo_agent *agent, int matchable_ix) {
    TIRVO_ASSERT(matchable_ix >= 0 && matchable_ix < agent->num_matchables);
    return agent->parts[matchable_ix].num_files;
}

const uint8_t *tirvo_agent_code(const tirvo_agent *agent, int matchable_ix, int file_ix,
                                int prog_ix) {
    const tirvo_agent_file_part *f = &agent->parts[matchable_ix].files[file_ix];
    // Going through tirvo_agent_file also asserts that both indexes are in range.
    TIRVO_ASSERT(tirvo_agent_file(agent, matchable_ix, file_ix) == f->file);
    TIRVO_ASSERT(prog_ix >= 0 && prog_ix < f->num_progs);
    return f->code[prog_ix];
}

tirvo_matchable *tirvo_agent_matchable(const tirvo_agent *agent, int matchable_ix) {
    TIRVO_ASSERT(matchable_ix >= 0 && matchable_ix < agent->num_matchables);
    return agent->matchables[matchable_ix];
}

int tirvo_agent_num_matchables(const tirvo_agent *agent) {
    return agent->num_matchables;
}

// Mutable, because tirvo_reloc_vars_name_of builds and stores the reverse map in the set.
tirvo_reloc_vars *tirvo_agent_shared_vars(tirvo_agent *agent) {
    return &agent->shared_vars;
}

tirvo_reloc_vars *tirvo_matchable_local_vars(tirvo_matchable *m) {
    return &m->local_vars;
}

int tirvo_reloc_vars_name_of(tirvo_reloc_vars *set, int32_t frame_pos, const char **name,
                             int32_t *size) {
    // The map is built on the first call. -1 is returned only when there is no storage for it.
    if (!set->reverse_map && make_reverse_map(set))
        return -1;
    int32_t lo = 0;
    int32_t hi = set->count;
    while (lo < hi) {
        // Binary search over the sorted map. For positions 0, 32, 40 and 41, looking up 40 hits
        // mid = 2 on the first step.
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t p = set->reverse_map[mid]->frame_pos;
        if (p == frame_pos) {
            *name = set->reverse_map[mid]->name;
            *size = set->reverse_map[mid]->size;
            return 0;
        }
        if (p < frame_pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    *name = "internal error: variable name not found";
    *size = 0;
    return 0;
}
