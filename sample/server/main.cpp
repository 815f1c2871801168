// ampora-catalog-server: serves the sample catalog, design media and the
// store/terms/privacy pages on loopback, so the app and the tests have a
// catalog to talk to without any outside service.

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#ifndef AMPORA_SAMPLE_DIR
#define AMPORA_SAMPLE_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

void printUsage(std::FILE *to)
{
    std::fprintf(to,
                 "usage: ampora-catalog-server [--port N] [--host ADDR] [FOLDER]\n"
                 "\n"
                 "Serves FOLDER/catalog/collections.json at /charge/api/collections,\n"
                 "FOLDER/designs/<name> at /charge/designs/<name> and the pages in\n"
                 "FOLDER/www at /, /terms.html and /privacy.html.\n"
                 "\n"
                 "  --port N     port to listen on (default 8765; 0 picks a free one)\n"
                 "  --host ADDR  address to bind (default 127.0.0.1)\n"
                 "  -h, --help   show this help\n"
                 "\n"
                 "FOLDER defaults to %s\n",
                 AMPORA_SAMPLE_DIR);
}

std::optional<std::string> readFile(const fs::path &path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    return std::move(data).str();
}

// Only a plain file name directly inside designs/: anything that could walk
// out of the folder or reach a hidden file is treated as missing.
bool isSafeName(std::string_view name)
{
    if (name.empty() || name.front() == '.')
        return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return name.find("..") == std::string_view::npos;
}

std::string_view contentTypeFor(std::string_view name)
{
    const auto dot = name.rfind('.');
    std::string ext(dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1));
    for (auto &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp4")
        return "video/mp4";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "png")
        return "image/png";
    if (ext == "webp")
        return "image/webp";
    if (ext == "json")
        return "application/json";
    return "application/octet-stream";
}

// Paths arrive decoded; keep one request on one log line whatever it holds.
std::string printable(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
    }
    return out;
}

void serveFile(httplib::Response &res, const fs::path &path, std::string_view type)
{
    if (auto data = readFile(path)) {
        res.set_content(std::move(*data), std::string(type));
    } else {
        res.status = 404;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Scripts wait for our lines through a pipe: never sit in a buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string host = "127.0.0.1";
    int port = 8765;
    std::string folder = AMPORA_SAMPLE_DIR;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        }
        if (arg == "--port" || arg == "--host") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ampora-catalog-server: %s needs a value\n", argv[i]);
                return 2;
            }
            const std::string_view value = argv[++i];
            if (arg == "--host") {
                host = value;
                continue;
            }
            int parsed = -1;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (ec != std::errc{} || end != value.data() + value.size() || parsed < 0 || parsed > 65535) {
                std::fprintf(stderr, "ampora-catalog-server: bad port '%s'\n", argv[i]);
                return 2;
            }
            port = parsed;
            continue;
        }
        if (arg.size() > 1 && arg.front() == '-') {
            std::fprintf(stderr, "ampora-catalog-server: unknown option '%s'\n\n", argv[i]);
            printUsage(stderr);
            return 2;
        }
        folder = arg;
    }

    const fs::path root(folder);
    const fs::path catalogFile = root / "catalog" / "collections.json";
    const fs::path designsDir = root / "designs";
    const fs::path wwwDir = root / "www";
    std::error_code ec;
    if (!fs::is_directory(designsDir, ec) || !fs::is_directory(catalogFile.parent_path(), ec)) {
        std::fprintf(stderr, "ampora-catalog-server: %s has no catalog/ and designs/ folders\n", folder.c_str());
        return 1;
    }

    // Signals are taken by one thread with sigwait(); block them before the
    // server's worker threads exist so they inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    // The library's default adds SO_REUSEPORT, which lets a second server
    // share a busy port silently; a clash must fail instead.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });

    server.Get("/charge/api/collections", [&](const httplib::Request &, httplib::Response &res) {
        // Read on every request so edits to the file show without a restart.
        serveFile(res, catalogFile, "application/json");
        res.set_header("Cache-Control", "no-cache");
    });

    server.Get(R"(/charge/designs/([^/]+))", [&](const httplib::Request &req, httplib::Response &res) {
        const std::string name = req.matches[1];
        if (!isSafeName(name)) {
            res.status = 404;
            return;
        }
        serveFile(res, designsDir / name, contentTypeFor(name));
    });

    const auto page = [&](const char *file) {
        return [&wwwDir, file](const httplib::Request &, httplib::Response &res) {
            serveFile(res, wwwDir / file, "text/html; charset=utf-8");
        };
    };
    server.Get("/", page("index.html"));
    server.Get("/index.html", page("index.html"));
    server.Get("/terms.html", page("terms.html"));
    server.Get("/privacy.html", page("privacy.html"));

    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(std::to_string(res.status) + (res.status == 404 ? " not found\n" : " error\n"),
                            "text/plain; charset=utf-8");
    });

    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::printf("%s %s %d %zu\n", printable(req.method).c_str(), printable(req.path).c_str(), res.status,
                    res.body.size());
    });

    int boundPort = port;
    if (port == 0) {
        boundPort = server.bind_to_any_port(host);
        if (boundPort < 0) {
            std::fprintf(stderr, "ampora-catalog-server: cannot bind %s\n", host.c_str());
            return 1;
        }
    } else if (!server.bind_to_port(host, port)) {
        std::fprintf(stderr, "ampora-catalog-server: cannot bind %s:%d\n", host.c_str(), port);
        return 1;
    }

    std::atomic<bool> finished{false};
    std::thread signalWaiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // stop() is a no-op until the accept loop runs, so keep asking.
        while (!finished.load()) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const bool bracket = host.find(':') != std::string::npos;
    std::printf("listening on http://%s%s%s:%d\n", bracket ? "[" : "", host.c_str(), bracket ? "]" : "", boundPort);

    const bool ok = server.listen_after_bind();
    finished.store(true);
    // Wake the waiter if we stopped for any reason other than a signal.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();

    std::fflush(stdout);
    return ok ? 0 : 1;
}
