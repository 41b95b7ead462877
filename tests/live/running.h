// The edor binary running in the background, for tests that act on it while
// it plays (a signal, a dead server, a new period).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/helpers.h"

namespace live_test {

class running_edor {
public:
    // Starts edor with `args`; its output goes to files in `scratch`.
    running_edor(const std::vector<std::string>& args, const cli_test::temp_dir& scratch);
    ~running_edor();  // kills it if it still runs
    running_edor(const running_edor&) = delete;
    running_edor& operator=(const running_edor&) = delete;

    // Standard error so far.
    std::string err() const;
    // Waits up to `limit` until standard error holds `text`.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds limit);
    void signal(int sig) const;
    // Waits up to `limit` for the exit; the status is -1 when it had to be killed.
    cli_test::run_result wait(std::chrono::milliseconds limit);

private:
    std::string out_file_, err_file_;
    pid_t pid_ = -1;
};

}  // namespace live_test
