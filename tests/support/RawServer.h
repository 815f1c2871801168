#pragma once

// A loopback server that answers with raw bytes, for what httplib hides:
// header order, stalled and truncated answers.

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestHelpers {

// A listening TCP socket on 127.0.0.1 with a free port; -1 on failure.
int listenOnLoopback(int &port);

// Reads one request head (through the blank line); empty when the peer
// went away first. Gives up when `stop` turns true.
std::string readRequestHead(int fd, const std::atomic<bool> &stop);

bool writeAll(int fd, const std::string &data);

// The header lines of a request head, in order, without the request line.
std::vector<std::string> headerLines(const std::string &head);

std::string requestLine(const std::string &head);

// Hands each connection's request head to a behaviour which writes whatever
// raw bytes it likes. Records every request head it saw.
class RawServer {
public:
    // Returns whether to keep the connection open until the server stops
    // (a stalled answer) instead of closing it.
    using Behaviour = std::function<bool(int fd, const std::string &requestHead)>;

    explicit RawServer(Behaviour behaviour);
    ~RawServer();

    Q_DISABLE_COPY(RawServer)

    bool listening() const { return listenFd_ >= 0; }
    int port() const { return port_; }
    QString base() const;

    std::vector<std::string> requests() const;

private:
    void run();

    Behaviour behaviour_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace TestHelpers
