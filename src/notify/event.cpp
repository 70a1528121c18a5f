/*
 * Builds the notification record and its JSON body. NewEvent sets the fixed type and the four
 * texts, and leaves timestamp at 0 and the host fields empty for callers to fill. MarshalEvent
 * writes the members in field order.
 */
#include "notify/event.hpp"

#include <utility>

#include "json/document.hpp"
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
    // A record: members in field order, the timestamp as an exact integer.
    json::Document body = {{"type", event.type},        {"tool", event.tool},
                           {"event", event.event_type}, {"title", event.title},
                           {"message", event.message},  {"timestamp", event.timestamp}};
    // An empty identity field is left out instead of being written as "", so a record from
    // NewEvent alone has exactly six members.
    if (!event.hostname.empty()) body["hostname"] = event.hostname;
    if (!event.ssh_username.empty()) body["ssh_username"] = event.ssh_username;
    if (!event.host_ip.empty()) body["host_ip"] = event.host_ip;
    return json::Write(body, {.sort_keys = false, .float64_numbers = false});
}

}  // namespace notify
