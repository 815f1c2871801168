#include "LoopbackHttpServer.h"

#include <chrono>

namespace TestHelpers {

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::start()
{
    // One request per connection: stop() then need not wait out idle
    // keep-alive connections.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpServer::stop()
{
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

QString HttpServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

} // namespace TestHelpers
