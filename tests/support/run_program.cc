#include "tests/support/run_program.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A child that exits or closes its standard input before it has read all of
// it is ordinary (most runs never read it). Writing to that pipe must then
// fail with EPIPE instead of killing the test with SIGPIPE.
void ignore_sigpipe() {
    static const bool ignored = [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        return sigaction(SIGPIPE, &sa, nullptr) == 0;
    }();
    (void)ignored;
}

// The child's side after fork: connects the pipes to its standard streams,
// gives SIGPIPE back its default action (an ignored signal stays ignored
// across exec, and the program must run as it does from a shell) and runs
// the program. Only async-signal-safe calls.
[[noreturn]] void exec_child(char *const *args, const int (&in)[2], const int (&out)[2],
                             const int (&err)[2]) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        close(fd);
    execv(args[0], args);
    _exit(127);
}

void close_fd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Writes what the pipe takes of `input` from `written` on. The input ends
// (the pipe is closed) when everything is written or the child no longer
// reads it (EPIPE, or any other failure).
void feed(int &fd, const std::string &input, std::size_t &written) {
    ssize_t k = write(fd, input.data() + written, input.size() - written);
    if (k > 0)
        written += static_cast<std::size_t>(k);
    else if (k < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (k < 0 || written == input.size())
        close_fd(fd);
}

// Reads what is there from `fd` into `dst`; closes `fd` at its end.
void drain(int &fd, std::string &dst) {
    char buf[65536];
    ssize_t k = read(fd, buf, sizeof buf);
    if (k > 0)
        dst.append(buf, static_cast<std::size_t>(k));
    else if (k == 0 || (errno != EAGAIN && errno != EINTR))
        close_fd(fd);
}

} // namespace

run_result run_program(const std::vector<std::string> &argv, const std::string &input) {
    run_result r;
    ignore_sigpipe();
    // Built before the fork: the child may only make async-signal-safe calls.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0)
        exec_child(args.data(), in, out, err);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        return r;
    }
    set_nonblocking(in[1]);
    std::size_t written = 0;
    if (input.empty())
        close_fd(in[1]);
    // Until the child has closed both output streams (normally by exiting).
    // There is no time limit: a child that hangs is stopped by the test
    // driver's limit for the whole test, which ends the child with the test.
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        for (int fd : {out[0], err[0]})
            if (fd >= 0)
                fds[n++] = {fd, POLLIN, 0};
        if (in[1] >= 0)
            fds[n++] = {in[1], POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in[1])
                feed(in[1], input, written);
            else if (fds[i].fd == out[0])
                drain(out[0], r.out);
            else
                drain(err[0], r.err);
        }
    }
    for (int *fd : {&in[1], &out[0], &err[0]})
        close_fd(*fd);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    return r;
}
