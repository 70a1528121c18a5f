/*
 * Tests the HTTP transport from NewTransport against a local net::Server listening on a port the
 * system picks. It checks that the status line comes back as received, that the method, target,
 * body and headers arrive as sent, and that a large body is read through. It also checks the error
 * wording when the server is gone or the URL is invalid, and which addresses IsTailscaleIp
 * accepts.
 */
#include <gtest/gtest.h>

#include "net/server.hpp"
#include "notify/transport.hpp"
#include "support/call_transport.hpp"

namespace notify {
namespace {

TEST(Transport, StatusLineAsReceivedBodyDrainedHeadersAsSent) {
    net::ServerRequest seen;
    auto server =
        net::Server::Start("127.0.0.1", 0,
                           {{"/notify",
                             [&](const net::ServerRequest& request, net::ServerResponse& response) {
                                 seen = request;
                                 response.status = 204;
                             }},
                            {"/big", [](const net::ServerRequest&, net::ServerResponse& response) {
                                 // A 100000-byte body. Only the status code is checked afterwards,
                                 // so the transport must read the body through without failing.
                                 response.body = std::string(100000, 'x');
                             }}});
    ASSERT_TRUE(server.Ok()) << server.error().Message();
    // Port 0 asked the system for a free port, so the real port is read back from the server.
    const std::string base = "http://127.0.0.1:" + std::to_string((*server)->Port());
    auto transport = NewTransport();
    util::Context context;

    auto answer = support::SendOne(*transport, context, "POST", base + "/notify", "{\"a\":1}",
                                   "application/json");
    ASSERT_TRUE(answer.Ok()) << answer.error().Message();
    EXPECT_EQ(answer->code, 204);
    EXPECT_EQ(answer->status, "204 No Content");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/notify");
    EXPECT_EQ(seen.body, "{\"a\":1}");
    EXPECT_EQ(net::FindHeader(seen.headers, "Content-Type"), "application/json");
    // The Host header carries the address and port exactly as they appear in the URL.
    EXPECT_EQ(net::FindHeader(seen.headers, "Host"),
              "127.0.0.1:" + std::to_string((*server)->Port()));

    answer = support::SendOne(*transport, context, "GET", base + "/big", {}, {});
    ASSERT_TRUE(answer.Ok());
    EXPECT_EQ(answer->code, 200);

    const std::string gone = base + "/notify";
    // Resetting the pointer stops the server, so the next POST to the same address fails with the
    // client's "Post \"url\": " prefix.
    server->reset();
    answer = support::SendOne(*transport, context, "POST", gone, "{}", "application/json");
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.error().Message().rfind("Post \"" + gone + "\": ", 0), 0u)
        << answer.error().Message();
}

TEST(Transport, AddressThatMakesNoUrlFailsBuildingTheRequest) {
    util::Context context;
    // The space makes the host invalid. The request fails while it is being built, before anything
    // is sent.
    const std::string url = "http://bad host:19721/notify";
    auto answer = support::SendOne(*NewTransport(), context, "POST", url, "{}", "application/json");
    ASSERT_FALSE(answer.Ok());
    // The cause is the URL parser's own.
    EXPECT_EQ(answer.error().Message().rfind("create request: parse \"" + url + "\": ", 0), 0u)
        << answer.error().Message();
}

TEST(Transport, TailscaleAddressesAreDottedDecimalIn100) {
    for (const char* yes : {"100.64.1.2", "100.200.3.4", "100.0.0.0", "100.255.255.255"}) {
        EXPECT_TRUE(IsTailscaleIp(yes)) << yes;
    }
    // The rejections show there are no leading zeros, no sign, no surrounding spaces, no empty or
    // extra parts, no value above 255, no host names and no IPv6-mapped form.
    for (const char* no : {"10.0.0.1", "phone.tail.ts.net", "::ffff:100.64.0.1", "100.64.0",
                           "100.64.0.1.5", "100.064.0.1", "0100.64.0.1", "100.256.0.1", "100..0.1",
                           "100.64.0.1 ", "+100.64.0.1", "", "100.-1.0.1"}) {
        EXPECT_FALSE(IsTailscaleIp(no)) << no;
    }
}

}  // namespace
}  // namespace notify
