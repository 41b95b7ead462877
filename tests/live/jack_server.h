// A JACK server of the test's own: the dummy back-end under a unique name,
// started for one test and stopped by its process id. The name goes into
// JACK_DEFAULT_SERVER of this process, so its clients and children use it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace live_test {

// Whether jackd and jack_wait are installed.
bool jack_installed();

class jack_server {
public:
    jack_server(int sample_rate, int period);
    ~jack_server();
    jack_server(const jack_server&) = delete;
    jack_server& operator=(const jack_server&) = delete;

    // Answers clients (jack_wait -w saw it within ten seconds). The name
    // is unique among the servers running.
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    // What the server printed, for a failure's message.
    std::string log() const;

    // Waits up to `seconds` for a port of this name ("edor:out_1") to exist.
    bool wait_for_port(const std::string& port, int seconds) const;
    // SIGKILL, as a crash would; waits for the process.
    void kill_now();
    // Runs a JACK tool (jack_bufsize, ...) against this server; its exit status.
    int tool(const std::vector<std::string>& args) const;

private:
    std::string name_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Runs `args` (args[0] is looked up on PATH) and waits; exit status, -1 when
// killed or not started. Standard output and error go to `log`, appended.
int run_program(const std::vector<std::string>& args, const std::filesystem::path& log);

// Starts `args` (args[0] looked up on PATH) reading `in` and writing `out`
// (appended to, or made anew) and `err` (empty: where `out` goes). The child
// gets SIGTERM when this process dies, so that a test that crashes leaves no
// server or edor behind. -1 when it cannot start.
pid_t spawn_tied(const std::vector<std::string>& args, const std::string& in, const std::string& out, bool append,
                 const std::string& err = {});

}  // namespace live_test
