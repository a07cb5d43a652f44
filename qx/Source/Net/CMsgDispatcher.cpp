/*
 * Finds the handler for a notification's type and posts it to the pool queue with the client, the
 * data and the connection. The data are moved into a shared json, so the copyable task carries
 * only a pointer and the handler receives them moved.
 */
#include "Net/CMsgDispatcher.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <utility>

#include "Platform/Gcd.h"
#include "Platform/Log.h"

namespace _NET {

void CMsgDispatcher::Dispatch(_OBJ<IJsonRpcClient> client, const std::string& type,
                              nlohmann::json&& data, uint64_t connection,
                              std::shared_ptr<const void> hold) {
    const auto it = m_Handlers.find(type);
    if (it == m_Handlers.end())
        return;
    try {
        // Shared: posting copies the task, and a copy must not copy the data.
        const auto held = std::make_shared<nlohmann::json>(std::move(data));
        _GCD::Post(
            [handler = it->second, client, held, connection, hold]() mutable {
                handler(client, std::move(*held), connection);
                // Releases this task's share of hold as soon as the handler returns.
                hold.reset();
            },
            _GCD::QUEUE_POOL);
    } catch (const std::exception& e) {
        // A throw while wrapping or posting drops the notification with a log line.
        _LOG::Error("Notification '" + type + "' dropped: " + e.what());
    } catch (...) {
        _LOG::Error("Notification '" + type + "' dropped");
    }
}

}  // namespace _NET
