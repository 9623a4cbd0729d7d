#pragma once

#include <map>

namespace quorvane::devserver {

class DevServer;

// The state an area of routes keeps for one server, made on first use. It is keyed by the server because one
// process (a test) may run several; registering the routes forgets what an earlier server at the same address left.
template<typename T> std::map<const DevServer *, T> &serverStores()
{
    static std::map<const DevServer *, T> all;
    return all;
}

template<typename T, typename Make> T &serverStore(const DevServer &server, Make &&make)
{
    auto &all = serverStores<T>();
    auto it = all.find(&server);
    if (it == all.end())
        it = all.emplace(&server, make()).first;
    return it->second;
}

template<typename T> void forgetServerStore(const DevServer &server)
{
    serverStores<T>().erase(&server);
}

} // namespace quorvane::devserver
