// Benchmark of the byte-code interpreter's dispatch.
//
// Runs long straight-line programs in one byte-code context, directly
// through tirvo_byc_exec, and prints the time per instruction. Each program
// ends by waiting inside SKIP_STREAM on an empty block, so the context stays
// alive and is simply rewound for the next run; no agent, file or matcher is
// involved, and the figure is the interpreter alone (processor time of the
// thread, so that other processes on a busy machine count less): fetching the opcode,
// jumping to its handler, the stack check and the operation.
//
// Usage: byc_dispatch_bench [-r runs]
// Each program runs `runs` times (default 20000); the fastest of five rounds
// is printed.
#include "runtime/engine/tirvo_byc_exec.h"
#include "runtime/engine/tirvo_eng_ctx.h"
#include "runtime/loader/tirvo_byc_insn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

struct program {
    const char *name;
    std::vector<uint8_t> code;
    long instructions; // instructions one run executes
};

void put(std::vector<uint8_t> &c, uint8_t op, uint64_t operand = 0, int bytes = 0) {
    c.push_back(op);
    for (int k = 0; k < bytes; ++k)
        c.push_back(static_cast<uint8_t>(operand >> (8 * k)));
}

// Ends a program: wait inside SKIP_STREAM, with 1 byte still to skip.
void finish(program &p) {
    put(p.code, TIRVO_BYC_PUSH64_LIT, 1, 8);
    put(p.code, TIRVO_BYC_SKIP_STREAM);
    put(p.code, TIRVO_BYC_END);
    p.instructions += 2;
}

std::vector<program> programs() {
    std::vector<program> out;
    program nop{"NOP", {}, 0};
    for (int i = 0; i < 4000; ++i)
        put(nop.code, TIRVO_BYC_NOP);
    nop.instructions = 4000;
    out.push_back(nop);

    program add{"PUSH32_LIT, ADD32", {}, 1};
    put(add.code, TIRVO_BYC_ZERO32);
    for (int i = 0; i < 2000; ++i) {
        put(add.code, TIRVO_BYC_PUSH32_LIT, 3, 4);
        put(add.code, TIRVO_BYC_ADD32);
    }
    add.instructions += 4000;
    out.push_back(add);

    program mix{"64-bit mix", {}, 1};
    put(mix.code, TIRVO_BYC_ZERO64);
    for (int i = 0; i < 1000; ++i) {
        put(mix.code, TIRVO_BYC_INC64);
        put(mix.code, TIRVO_BYC_PUSH64_LIT, 7, 8);
        put(mix.code, TIRVO_BYC_MULTIPLY64);
        put(mix.code, TIRVO_BYC_PUSH64_LIT, 1000003, 8);
        put(mix.code, TIRVO_BYC_REMAINDER64);
    }
    mix.instructions += 5000;
    out.push_back(mix);

    program cmp{"compare and skip", {}, 0};
    for (int i = 0; i < 1000; ++i) {
        put(cmp.code, TIRVO_BYC_PUSH32_LIT, static_cast<uint64_t>(i), 4);
        put(cmp.code, TIRVO_BYC_PUSH32_LIT, 500, 4);
        put(cmp.code, TIRVO_BYC_LESS32);
        put(cmp.code, TIRVO_BYC_POP32_SKIP_Z, 0, 3);
    }
    cmp.instructions += 4000;
    out.push_back(cmp);

    for (program &p : out)
        finish(p);
    return out;
}

// The processor time of this thread in nanoseconds: steadier than the wall
// clock on a shared machine.
double cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Runs `p` `runs` times; returns nanoseconds per instruction.
double measure(const program &p, long runs) {
    alignas(tirvo_byc_ctx) unsigned char storage[TIRVO_IMMEDIATE_SLOT_SIZE] = {};
    auto *ctx = reinterpret_cast<tirvo_byc_ctx *>(storage);
    dl_list list;
    dl_list_init(&list);
    dl_list_append(&list, &ctx->links);
    ctx->ctx_type = tirvo_byc_ctx_type_bycp;
    ctx->progress.byc.cells = TIRVO_IMMEDIATE_BYC_CTX_CELLS;
    auto *env = static_cast<tirvo_eng_env *>(std::calloc(1, sizeof(tirvo_eng_env)));
    env->list = &list;
    const uint8_t byte = 0;
    const double start = cpu_ns();
    for (long r = 0; r < runs; ++r) {
        ctx->resume = 1;
        ctx->progress.byc.pc = 0;
        ctx->progress.byc.sp = 0;
        ctx->pos = 0;
        if (tirvo_byc_exec(env, ctx, p.code.data(), &byte, 0) != 3) {
            std::fprintf(stderr, "%s did not wait as expected\n", p.name);
            std::exit(1);
        }
    }
    const double ns = cpu_ns() - start;
    std::free(env);
    return ns / (static_cast<double>(runs) * static_cast<double>(p.instructions));
}

} // namespace

int main(int argc, char **argv) {
    long runs = 20000;
    if (argc == 3 && std::strcmp(argv[1], "-r") == 0)
        runs = std::atol(argv[2]);
    std::printf("%-20s %10s\n", "program", "ns/insn");
    for (const program &p : programs()) {
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            const double t = measure(p, runs);
            best = t < best ? t : best;
        }
        std::printf("%-20s %10.2f\n", p.name, best);
    }
    return 0;
}
