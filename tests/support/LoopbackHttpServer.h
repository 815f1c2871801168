#pragma once

#include <QString>

#include <httplib.h>

#include <thread>

namespace TestHelpers {

// A cpp-httplib server on 127.0.0.1 and a free port, run on its own thread.
// Routes go on server() before start().
class HttpServer {
public:
    HttpServer() = default;
    ~HttpServer();

    Q_DISABLE_COPY(HttpServer)

    httplib::Server &server() { return server_; }

    void start();
    void stop();

    int port() const { return port_; }
    QString base() const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace TestHelpers
