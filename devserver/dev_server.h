#pragma once

// The development backend's HTTPS server: loopback only, JSON answers below /api, one log line per request.
// Route files (routes_*.cpp) add their endpoints through registerRoutes() in routes.cpp.

#include "devserver/login_throttle.h"
#include "devserver/token_service.h"

#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
class Server;
} // namespace httplib

namespace quorvane::devserver {

class SeedData;

inline constexpr const char *kApiBasePath = "/api";

struct DevServerSettings
{
    int accessTtlSeconds = 15 * 60;
    int lockoutSeconds = 60;
};

class DevServer
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    // A route function of a routes_<area>.cpp file, given this server.
    using Route = void (*)(DevServer &, const httplib::Request &, httplib::Response &);

    DevServer(SeedData &seed, const std::string &certificatePem, const std::string &privateKeyPem,
        const DevServerSettings &settings = {});
    ~DevServer();

    SeedData &seed() { return m_seed; }
    TokenService &tokens() { return m_tokens; }
    LoginThrottle &throttle() { return m_throttle; }

    // Paths are below /api and are regular expressions ("/trips/([^/]+)"; captures in Request::matches).
    // Handlers run one at a time, so they may read and change the seed data freely.
    void get(const std::string &path, Handler handler);
    void post(const std::string &path, Handler handler);
    void patch(const std::string &path, Handler handler);
    void del(const std::string &path, Handler handler);
    void get(const std::string &path, Route route) { get(path, bound(route)); }
    void post(const std::string &path, Route route) { post(path, bound(route)); }
    void patch(const std::string &path, Route route) { patch(path, bound(route)); }
    void del(const std::string &path, Route route) { del(path, bound(route)); }

    // Binds 127.0.0.1:port (0 picks a free port); returns the port, or 0 on failure.
    int bind(int port);
    // Serves until stop() is called.
    bool serve();
    void stop();

private:
    Handler serialised(Handler handler);
    Handler bound(Route route)
    {
        return [this, route](const httplib::Request &req, httplib::Response &res) { route(*this, req, res); };
    }

    SeedData &m_seed;
    TokenService m_tokens;
    LoginThrottle m_throttle;
    std::unique_ptr<httplib::Server> m_server;
    std::mutex m_handlerMutex;
};

void sendJson(httplib::Response &res, int status, const QJsonValue &value);
void sendError(httplib::Response &res, int status, const QString &detail);

} // namespace quorvane::devserver
