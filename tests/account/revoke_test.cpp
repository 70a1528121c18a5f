/*
 * Tests RevokeToken against a fake HTTP server: the request it sends, that a slow server cannot
 * hold it past its time limit, and which redirects it follows.
 */
#include "account/revoke.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "net/test_peers.hpp"
#include "support/fake_http_server.hpp"

namespace {

using namespace std::chrono_literals;

TEST(RevokeToken, SendsTheBearerTokenWithoutABody) {
    support::FakeHttpServer web;
    account::RevokeToken(web.Url(), "tok.en.x");
    const auto requests = web.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/auth/revoke");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok.en.x");
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
    // With no body there is no Content-Type header either.
    EXPECT_EQ(requests[0].Header("Content-Type"), std::nullopt);
}

TEST(RevokeToken, EndsAtItsTimeLimit) {
    support::FakeHttpServer web;
    web.Set("/api/auth/revoke", {.delay = 10s});
    const auto start = std::chrono::steady_clock::now();
    // A 200 ms limit against a 10 s delay; the 5 s bound leaves room for a slow machine.
    account::RevokeToken(web.Url(), "t", 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(RevokeToken, FollowsRedirectsOnlyWithinTheScheme) {
    support::FakeHttpServer web;
    support::FakeHttpServer landing;
    web.Set("/api/auth/revoke",
            {.status = 307, .headers = {{"Location", landing.Url("/revoked")}}});
    account::RevokeToken(web.Url(), "tok");
    ASSERT_EQ(landing.Requests().size(), 1u);
    EXPECT_EQ(landing.Requests()[0].target, "/revoked");

    // Records any connection at all, so a false Contacted means the https redirect was not
    // followed in any way.
    net::testing::SilentListener other;
    web.Set("/api/auth/revoke",
            {.status = 307,
             .headers = {{"Location", "https://127.0.0.1:" + std::to_string(other.Port()) + "/"}}});
    account::RevokeToken(web.Url(), "tok");
    EXPECT_FALSE(other.Contacted());
}

}  // namespace
