#include "vornac/vornac_arena.h"

#include <cstdlib>
#include <cstring>

namespace {

void *(*chunk_allocator)(size_t) = std::malloc;

// Obtains a chunk for the obstack; on failure jumps to the arena's failure
// buffer, so that obstack's own failure handler (which exits) is never
// reached.
void *obtain_chunk(void *arg, long size) {
    auto *arena = static_cast<vornac_arena *>(arg);
    void *chunk = size > 0 ? chunk_allocator(static_cast<size_t>(size)) : nullptr;
    if (chunk)
        return chunk;
    if (arena->on_failure)
        std::longjmp(*arena->on_failure, 1);
    std::abort();
}

void release_chunk(void *, void *chunk) {
    std::free(chunk);
}

} // namespace

int vornac_arena_begin(vornac_arena *arena) {
    arena->live = false;
    std::jmp_buf env;
    arena->on_failure = &env;
    if (setjmp(env) != 0) {
        arena->on_failure = nullptr;
        return -1;
    }
    obstack_specify_allocation_with_arg(&arena->stack, VORNAC_ARENA_CHUNK_SIZE,
                                        VORNAC_ARENA_ALIGNMENT, obtain_chunk, release_chunk, arena);
    arena->on_failure = nullptr;
    arena->live = true;
    return 0;
}

// obstack's alignment macro rounds the free position by adding to a null
// pointer (its way of aligning the address itself on machines whose
// pointers fit its integer type); the pointer-overflow check would report
// that arithmetic, so it is off here alone.
__attribute__((no_sanitize("pointer-overflow"))) void *vornac_arena_alloc(vornac_arena *arena,
                                                                          size_t size) {
    if (size > VORNAC_ARENA_MAX_OBJECT) {
        if (arena->on_failure)
            std::longjmp(*arena->on_failure, 1);
        std::abort();
    }
    void *object = obstack_alloc(&arena->stack, static_cast<int>(size));
    std::memset(object, 0, size);
    return object;
}

void vornac_arena_free(vornac_arena *arena) {
    if (!arena->live)
        return;
    obstack_free(&arena->stack, nullptr);
    arena->live = false;
}

void vornac_arena_set_chunk_allocator(void *(*allocate)(size_t)) {
    chunk_allocator = allocate ? allocate : std::malloc;
}
