/*
 * Runs edor as a child process whose two output streams go to files, which are read again whenever
 * a test asks what was said so far. The process id is the shared state: positive while there is a
 * child to signal or reap, and -1 once wait() has reaped it. Waiting is done by polling against a
 * steady clock, so a hung child costs a test its limit and no more.
 */
#include "live/running.h"

#include "live/jack_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>


namespace live_test {

namespace {

// A file that cannot be opened gives an empty string.
std::string slurp(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The files lie beside the scratch directory, not in it: /tmp/x gives /tmp/x.out and /tmp/x.err.
// Tests that list the directory therefore don't see them, but two objects on one scratch directory
// would share them.
running_edor::running_edor(const std::vector<std::string>& args, const cli_test::temp_dir& scratch)
    : out_file_((scratch.path().parent_path() / (scratch.path().filename().string() + ".out")).string()),
      err_file_((scratch.path().parent_path() / (scratch.path().filename().string() + ".err")).string()) {
    std::vector<std::string> all{EDOR_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = live_test::spawn_tied(all, "/dev/null", out_file_, false, err_file_);
    if (pid_ < 0) ADD_FAILURE() << "cannot run " << EDOR_BINARY;
}

running_edor::~running_edor() {
    // The guard matters: kill() with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::remove(out_file_.c_str());
    std::remove(err_file_.c_str());
}

std::string running_edor::err() const { return slurp(err_file_); }

bool running_edor::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The whole file is searched, so text written before the call counts. An exit of the child is
    // not noticed here and the wait runs to its limit.
    while (err().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void running_edor::signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
}

cli_test::run_result running_edor::wait(std::chrono::milliseconds limit) {
    cli_test::run_result r;
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    while (pid_ > 0) {
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            // An exit code is passed on, such as 130; death by a signal gives -1.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Once reaped, the id may go to another process, so the destructor must not see it.
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() - started > limit) {
            ADD_FAILURE() << "edor still runs after " << limit.count() << " ms; killed";
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Counted from this call, not from the start of edor.
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.out = slurp(out_file_);
    r.err = slurp(err_file_);
    return r;
}

}  // namespace live_test
