// The server's network side: one UDP socket, bound to 127.0.0.1 unless asked
// otherwise, read on a thread of its own; replies leave from the same socket
// to the address and port each message came from, encoded by liblo.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "osc/server.h"
#include "session/result.h"

namespace osc {

class udp_endpoint {
public:
    // Port 0: one the system picks (see port()).
    static session::result<std::unique_ptr<udp_endpoint>> open(const std::string& bind_address, int port,
                                                                server& s);
    udp_endpoint(int fd, int port, server& s);
    ~udp_endpoint();
    udp_endpoint(const udp_endpoint&) = delete;
    udp_endpoint& operator=(const udp_endpoint&) = delete;

    int port() const { return port_; }

private:
    void run(std::stop_token stop);
    void send_replies();

    int fd_;
    int port_;
    server& server_;
    std::jthread thread_;
};

}  // namespace osc
