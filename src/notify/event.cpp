#include "notify/event.hpp"

#include <string_view>

#include "json/writer.hpp"

namespace notify {

Event NewEvent(std::string tool, std::string event, std::string title, std::string message) {
    Event e;
    e.Type = "vado_vudiro";
    e.Tool = std::move(tool);
    e.EventType = std::move(event);
    e.Title = std::move(title);
    e.Message = std::move(message);
    return e;
}

std::string MarshalEvent(const Event& event) {
    std::string body;
    body.reserve(128 + event.Title.size() + event.Message.size());
    const auto member = [&](std::string_view key, std::string_view value) {
        body += body.empty() ? "{\"" : ",\"";
        body += key;
        body += "\":";
        body += json::Quote(value);
    };
    member("type", event.Type);
    member("tool", event.Tool);
    member("event", event.EventType);
    member("title", event.Title);
    member("message", event.Message);
    body += ",\"timestamp\":" + std::to_string(event.Timestamp);
    if (!event.Hostname.empty()) member("hostname", event.Hostname);
    if (!event.SSHUsername.empty()) member("ssh_username", event.SSHUsername);
    if (!event.HostIP.empty()) member("host_ip", event.HostIP);
    body += '}';
    return body;
}

}  // namespace notify
