#include "notify/event.hpp"

#include <string_view>

#include "json/writer.hpp"

namespace notify {

Event NewEvent(std::string tool, std::string event, std::string title, std::string message) {
    Event e;
    e.type = "vado_vudiro";
    e.tool = std::move(tool);
    e.event_type = std::move(event);
    e.title = std::move(title);
    e.message = std::move(message);
    return e;
}

std::string MarshalEvent(const Event& event) {
    std::string body;
    body.reserve(128 + event.title.size() + event.message.size());
    const auto member = [&](std::string_view key, std::string_view value) {
        body += body.empty() ? "{\"" : ",\"";
        body += key;
        body += "\":";
        body += json::Quote(value);
    };
    member("type", event.type);
    member("tool", event.tool);
    member("event", event.event_type);
    member("title", event.title);
    member("message", event.message);
    body += ",\"timestamp\":" + std::to_string(event.timestamp);
    if (!event.hostname.empty()) member("hostname", event.hostname);
    if (!event.ssh_username.empty()) member("ssh_username", event.ssh_username);
    if (!event.host_ip.empty()) member("host_ip", event.host_ip);
    body += '}';
    return body;
}

}  // namespace notify
