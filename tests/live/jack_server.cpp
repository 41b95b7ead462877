/*
 * Starts a private JACK server with the dummy back-end, waits until it answers, and stops it when
 * the object goes. Every program here is started by fork and exec with its output going to a file;
 * the server and its tools share one log, so log() shows both. The process id drives the life
 * cycle: it is positive while a child is owned and -1 once that child has been reaped, which makes
 * stopping twice harmless. The environment carries the server's name to clients and tools.
 */
#include "live/jack_server.h"

#include <jack/jack.h>

#include <signal.h>
#include <sys/prctl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>


namespace live_test {

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log) {
    return spawn_tied(args, "/dev/null", log.string(), true);
}

int wait_for(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait, so only other errors give up. A child ended by a signal
    // also yields -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

pid_t spawn_tied(const std::vector<std::string>& args, const std::string& in, const std::string& out, bool append,
                 const std::string& err) {
    // Built before the fork, because the child of a threaded process must not allocate. The
    // pointers refer to the strings in args, which outlive the exec.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int out_flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    // Taken before the fork: if the parent dies before prctl takes effect, no signal would ever
    // come, but getppid() then differs and the child quits.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe between fork and exec.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    const int fd_in = open(in.c_str(), O_RDONLY);
    const int fd_out = open(out.c_str(), out_flags, 0644);
    const int fd_err = err.empty() ? fd_out : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0) _exit(127);
    if (dup2(fd_in, STDIN_FILENO) < 0 || dup2(fd_out, STDOUT_FILENO) < 0 || dup2(fd_err, STDERR_FILENO) < 0) _exit(127);
    execvp(argv[0], argv.data());
    // Reached only when exec fails. The caller already has a process id, so it learns of this as
    // exit status 127; _exit leaves the parent's copied stdio buffers unflushed.
    _exit(127);
}

bool jack_installed() { return access("/usr/bin/jackd", X_OK) == 0 && access("/usr/bin/jack_wait", X_OK) == 0; }

int run_program(const std::vector<std::string>& args, const std::filesystem::path& log) {
    const pid_t pid = spawn(args, log);
    return pid < 0 ? -1 : wait_for(pid);
}

namespace {

// Whether a server of this name answers.
bool answers(const std::string& name) {
    // Keeps failed probes quiet. The handler stays in place for the whole process.
    jack_set_error_function([](const char*) {});
    jack_status_t status{};
    jack_client_t* c = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                        &status, name.c_str());
    if (!c) return false;
    jack_client_close(c);
    return true;
}

bool still_running(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

// JACK's registry holds eight servers, and one killed keeps its entry until
// a server of the same name starts: so the names come from a small set,
// each taken when no server of it runs.
jack_server::jack_server(int sample_rate, int period) {
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // Up to five rounds over eight names, two seconds apart, in case other test runs hold them
    // all.
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int k = 0; k < 8 && !ready_; ++k) {
            name_ = "edor_test_" + std::to_string(k);
            if (answers(name_)) continue;
            log_ = std::filesystem::temp_directory_path() / (name_ + "_" + std::to_string(getpid()) + ".log");
            // Programs append to the log, so old text under the same name has to go first.
            std::filesystem::remove(log_);
            pid_ = spawn({"jackd", "-n", name_, "-d", "dummy", "-r", std::to_string(sample_rate), "-p",
                          std::to_string(period)},
                         log_);
            if (pid_ < 0) return;
            // jack_wait could be answered by another process's server that took the name
            // meanwhile, so our own child must still be running too.
            ready_ = run_program({"jack_wait", "-s", name_, "-w", "-t", "10"}, log_) == 0 && still_running(pid_);
            if (!ready_) kill_now();
        }
    }
    if (ready_) setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

jack_server::~jack_server() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // A server that will not stop within five seconds is killed.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) kill_now();
    }
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove(log_, ec);
}

std::string jack_server::log() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void jack_server::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    wait_for(pid_);
    pid_ = -1;
}

bool jack_server::wait_for_port(const std::string& port, int seconds) const {
    jack_client_t* c = jack_client_open("watch", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                        nullptr, name_.c_str());
    if (!c) return false;
    bool found = false;
    // Polls every 10 ms, so 3 seconds means 300 tries; with 0 the port is never looked up and the
    // result is false.
    for (int i = 0; i < seconds * 100 && !found; ++i) {
        found = jack_port_by_name(c, port.c_str()) != nullptr;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jack_client_close(c);
    return found;
}

// The tool finds this server through JACK_DEFAULT_SERVER, not through an argument.
int jack_server::tool(const std::vector<std::string>& args) const { return run_program(args, log_); }

}  // namespace live_test
