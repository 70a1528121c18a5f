/*
 * Checks the exact JSON that MarshalEvent writes for an Event built by NewEvent: a fixed key
 * order, a timestamp of 0, and the three host fields appended only when each is non-empty. The
 * second test pins the string escaping.
 */
#include "notify/event.hpp"

#include <gtest/gtest.h>

namespace notify {
namespace {

TEST(Event, SixKeysWhenHostFieldsAreEmptyNineWhenSet) {
    Event event = NewEvent("claude", "stop", "Claude: Task stopped", "Claude task stopped");
    EXPECT_EQ(
        MarshalEvent(event),
        R"({"type":"vado_vudiro","tool":"claude","event":"stop","title":"Claude: Task stopped",)"
        R"("message":"Claude task stopped","timestamp":0})");
    event.hostname = "mac";
    event.ssh_username = "me";
    event.host_ip = "100.64.0.1";
    EXPECT_EQ(
        MarshalEvent(event),
        R"({"type":"vado_vudiro","tool":"claude","event":"stop","title":"Claude: Task stopped",)"
        R"("message":"Claude task stopped","timestamp":0,"hostname":"mac","ssh_username":"me",)"
        R"("host_ip":"100.64.0.1"})");
    // With two host fields cleared only host_ip is written, so each optional key is judged on its
    // own.
    event.hostname.clear();
    event.ssh_username.clear();
    EXPECT_EQ(
        MarshalEvent(event),
        R"({"type":"vado_vudiro","tool":"claude","event":"stop","title":"Claude: Task stopped",)"
        R"("message":"Claude task stopped","timestamp":0,"host_ip":"100.64.0.1"})");
}

TEST(Event, StringsUseTheWireEscaping) {
    Event event = NewEvent("t", "e", "a<b & \"c\"\n", "\x01\t\xE2\x80\xA8\xFF>\\");
    EXPECT_EQ(MarshalEvent(event),
              R"({"type":"vado_vudiro","tool":"t","event":"e","title":"a\u003cb \u0026 \"c\"\n",)"
              R"("message":"\u0001\t\u2028\ufffd\u003e\\","timestamp":0})");
}

}  // namespace
}  // namespace notify
