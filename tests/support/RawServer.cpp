/*
 * Accepts connections on one thread and passes each request head to a callback that writes the
 * answer itself. Waits are cut into 20 ms polls, so the loop notices the stop flag soon after it
 * is set. Clients are served one after another, so a callback that blocks holds up the next client
 * and the destructor.
 */
#include "RawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestHelpers {

int listenOnLoopback(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() then reports.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string readRequestHead(int fd, const std::atomic<bool> &stop)
{
    std::string head;
    char buffer[4096];
    // The whole text is searched after each read, so a blank line split over two reads is still
    // found.
    while (!stop && head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        head.append(buffer, static_cast<size_t>(n));
    }
    // After a stop this can be a partial head.
    return head;
}

bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        // send() may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL
        // makes a closed peer an error instead of a SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> headerLines(const std::string &head)
{
    std::vector<std::string> lines;
    size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const size_t end = head.find("\r\n", start);
        // Two line ends in a row give end == start, which is the blank line that closes the head.
        if (end == std::string::npos || end == start)
            break;
        lines.push_back(head.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string requestLine(const std::string &head)
{
    return head.substr(0, head.find("\r\n"));
}

RawServer::RawServer(Behaviour behaviour)
    : behaviour_(std::move(behaviour))
{
    // The port must be known before the thread starts. If listening failed, poll() ignores the
    // negative descriptor and the loop idles until stopped.
    listenFd_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer()
{
    stop_ = true;
    // Only the thread touches held_ while it runs, so the join must come before the loop that
    // closes them.
    thread_.join();
    for (int fd : held_)
        ::close(fd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

QString RawServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

std::vector<std::string> RawServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawServer::run()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const std::string head = readRequestHead(client, stop_);
        {
            // Recorded before the answer is written, so a client that has its answer can already
            // be found in requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
        }
        if (!head.empty() && behaviour_(client, head))
            held_.push_back(client);
        else
            ::close(client);
    }
}

} // namespace TestHelpers
