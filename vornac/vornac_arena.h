// The arena of vornac's parser (and of the automaton builder that walks its
// tree): a GNU obstack whose chunks are 4096 bytes (more when one object
// needs more) with objects aligned to 8 bytes. Objects are never freed one
// by one; the whole arena goes at once.
//
// Running out of memory: obstack has no way to return a failed allocation to
// its caller, so a chunk allocation that fails jumps (longjmp) to the jump
// buffer the arena's user has set in `on_failure`. Every allocation must
// therefore happen while such a buffer is set, and the frames between the
// setjmp and the allocation must hold nothing that needs destruction (plain
// records, the generated parser): the pattern is
//
//     std::jmp_buf env;
//     arena->on_failure = &env;
//     if (setjmp(env) == 0) { ... allocate ... } else { ... out of memory ... }
//     arena->on_failure = nullptr;
//
// An allocation with no buffer set that fails aborts the program.
#ifndef VORNAC_VORNAC_ARENA_H
#define VORNAC_VORNAC_ARENA_H

#include <obstack.h>

#include <csetjmp>
#include <cstddef>

// Size of an ordinary chunk and alignment of every object.
constexpr int VORNAC_ARENA_CHUNK_SIZE = 4096;
constexpr int VORNAC_ARENA_ALIGNMENT = 8;
// Largest single object (obstack measures objects in int).
constexpr size_t VORNAC_ARENA_MAX_OBJECT = size_t{1} << 30;

struct vornac_arena {
    struct obstack stack;     // the chunks and the free position
    std::jmp_buf *on_failure; // where a failed allocation jumps; null: abort
    bool live;                // begun and not yet freed
};

// Starts an empty arena (allocating its first chunk) with no failure buffer
// set. Returns 0, or -1 when
// that chunk cannot be had (the arena is then not live and needs no free).
int vornac_arena_begin(vornac_arena *arena);

// Returns `size` zero-filled bytes aligned to 8 that live until the arena is
// freed. Never returns null: a failure jumps to `arena->on_failure` (see
// above); so does a request above VORNAC_ARENA_MAX_OBJECT.
void *vornac_arena_alloc(vornac_arena *arena, size_t size);

// Frees every object and chunk of a live arena; does nothing otherwise.
void vornac_arena_free(vornac_arena *arena);

// Replaces the function that obtains chunks (malloc by default; null
// restores it). For tests that make allocation fail; process-wide.
void vornac_arena_set_chunk_allocator(void *(*allocate)(size_t));

#endif
