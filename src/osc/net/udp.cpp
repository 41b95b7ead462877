/*
 * Binds one UDP socket and runs one thread that both reads datagrams and sends replies through it.
 * open checks the address, prepares the socket and hands it to the constructor, which starts run.
 * run passes each datagram to the server with its sender, then send_replies empties the server's
 * replies. The destructor takes over that last step only after joining the thread, so one thread
 * at a time works the server's network side.
 */
#include "osc/net/udp.h"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace osc {

namespace {

// Room for a flood: a few seconds of small messages wait in the kernel
// while the thread is busy.
constexpr int receive_buffer_bytes = 8 << 20;

// Reads errno, so it must be called before another system call can change it: open builds its text
// before ::close.
std::string why(const std::string& what) { return "edor serve: " + what + ": " + std::strerror(errno); }

}  // namespace

session::result<std::unique_ptr<udp_endpoint>> udp_endpoint::open(const std::string& bind_address, int port,
                                                                    server& s) {
    if (port < 0 || port > 65535) return session::failure{"edor serve: port " + std::to_string(port) + ": must be 0 to 65535"};
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, bind_address.c_str(), &at.sin_addr) != 1)
        return session::failure{"edor serve: bind address " + bind_address + ": not an IPv4 address"};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return session::failure{why("cannot make a socket")};
    int size = receive_buffer_bytes;
    // SO_RCVBUFFORCE may exceed the system's limit but needs a privilege. Without it the plain
    // option asks for the same size, and the kernel may grant less.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Asks the kernel to attach its count of dropped datagrams to what recvmsg returns, where run
    // looks for it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        const std::string e = why("cannot listen on " + bind_address + " port " + std::to_string(port));
        ::close(fd);
        return session::failure{e};
    }
    // For port 0 the kernel chose the port during bind, so the real one is read back for port().
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    return std::make_unique<udp_endpoint>(fd, ntohs(at.sin_port), s);
}

// thread_ is the last member, so fd_ and server_ are set before run can use them. The endpoint
// owns fd_ from here on.
udp_endpoint::udp_endpoint(int fd, int port, server& s)
    : fd_(fd), port_(port), server_(s), thread_([this](std::stop_token st) { run(st); }) {}

// The join comes first: only then may this thread send the answers still queued and close the
// socket that run was reading.
udp_endpoint::~udp_endpoint() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    send_replies();
    ::close(fd_);
}

void udp_endpoint::run(std::stop_token stop) {
    std::array<unsigned char, max_packet_bytes + 1> buf;
    while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        // The 2 ms limit bounds how long a queued reply or a stop request waits while nothing
        // arrives.
        if (::poll(&p, 1, 2) > 0) {
            // A burst is read whole, but never so long that replies wait.
            for (int k = 0; k < 4096; ++k) {
                sockaddr_in from{};
                iovec io{buf.data(), buf.size()};
                alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint32_t))> control{};
                msghdr h{};
                h.msg_name = &from;
                h.msg_namelen = sizeof from;
                h.msg_iov = &io;
                h.msg_iovlen = 1;
                h.msg_control = control.data();
                h.msg_controllen = control.size();
                // MSG_TRUNC makes n the datagram's true length even beyond buf: 9000 bytes give
                // 9000 and are refused below. With MSG_DONTWAIT an empty socket gives a negative
                // n, which ends the burst.
                const ssize_t n = ::recvmsg(fd_, &h, MSG_DONTWAIT | MSG_TRUNC);
                if (n < 0) break;
                // The kernel counts the datagrams it dropped for want of room.
                for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                        // A running total for the socket, not the number lost since the last
                        // datagram.
                        std::uint32_t dropped = 0;
                        std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                        server_.dropped_by_system(dropped);
                    }
                }
                const peer who{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
                if (static_cast<std::size_t>(n) > max_packet_bytes)
                    server_.refuse(who, "packet too long: " + std::to_string(n) + " bytes, at most " +
                                            std::to_string(max_packet_bytes));
                else
                    server_.receive(std::span(buf.data(), static_cast<std::size_t>(n)), who);
            }
        }
        send_replies();
    }
}

void udp_endpoint::send_replies() {
    reply r;
    while (server_.next_reply(r)) {
        lo_message m = lo_message_new();
        for (const reply_arg& a : r.args) {
            if (a.type == 'i') lo_message_add_int32(m, a.i);
            else if (a.type == 'f') lo_message_add_float(m, a.f);
            else lo_message_add_string(m, a.s.c_str());
        }
        std::size_t n = 0;
        // Given no buffer, liblo allocates one, which std::free releases below.
        void* bytes = lo_message_serialise(m, r.address.c_str(), nullptr, &n);
        lo_message_free(m);
        if (!bytes) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(r.to.ip);
        to.sin_port = htons(r.to.port);
        ::sendto(fd_, bytes, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::free(bytes);
    }
}

}  // namespace osc
