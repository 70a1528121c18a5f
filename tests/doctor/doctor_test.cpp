/*
 * Tests the doctor runner. RunSequential runs the added checks in order, calling a progress
 * callback before each and a result callback after it, and returns copies of the results. Fix
 * repairs by name through the first check that matches, and a cancelled context ends the run with
 * no result list. NewDoctor wires the seven standard checks against fakes.
 */
#include "doctor/doctor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doctor/doctor_test_util.hpp"
#include "support/fake_runner.hpp"
#include "support/sandbox.hpp"
#include "tailscale/tailscale.hpp"

namespace doctor {
namespace {

// A check that reports a scripted result and counts its repairs.
class FakeCheck : public Check {
  public:
    // When fix_error is set, Fix fails with that message, and Run always reports fixable so the
    // callback may try a repair.
    FakeCheck(std::string name, CheckStatus status, std::optional<std::string> fix_error = {})
        : name_(std::move(name)), status_(status), fix_error_(std::move(fix_error)) {}
    util::Status Fix() override {
        ++fixes;
        if (fix_error_) return util::Error(*fix_error_);
        return util::Ok();
    }
    std::string Name() const override { return name_; }
    CheckResult Run() override {
        ++runs;
        // Cancels the context from inside Run, as a signal arriving mid-check would.
        if (interrupts != nullptr) interrupts->Cancel();
        return {.name = name_, .status = status_, .message = "m", .fixable = true};
    }
    int runs = 0;
    int fixes = 0;
    // A signal that comes while the check runs.
    const util::Context* interrupts = nullptr;

  private:
    std::string name_;
    CheckStatus status_;
    std::optional<std::string> fix_error_;
};

TEST(DoctorRunner, RunsInOrderAndKeepsTheFirstReports) {
    // No context is given here, so nothing cancels this run.
    Doctor doctor(config::DefaultConfig(), {});
    auto a = std::make_unique<FakeCheck>("A", CheckStatus::kWarning);
    auto b = std::make_unique<FakeCheck>("B", CheckStatus::kError, "no way");
    auto b2 = std::make_unique<FakeCheck>("B", CheckStatus::kOk);
    FakeCheck* first_b = b.get();
    FakeCheck* second_b = b2.get();
    doctor.AddCheck(std::move(a));
    doctor.AddCheck(std::move(b));
    doctor.AddCheck(std::move(b2));

    std::vector<std::string> events;
    const auto results = doctor.RunSequential(
        [&](const std::string& name) { events.push_back("progress " + name); },
        [&](CheckResult result) {
            events.push_back("result " + result.name);
            // Fix gets the callback's own copy of the result, so what it sets on fixed or
            // fix_status does not reach the returned list.
            const util::Status fixed = doctor.Fix(result);
            events.push_back(fixed ? "fixed " + std::to_string(result.fixed)
                                   : "failed " + result.fix_status.error().Message());
        });
    // Both B results repair through the first B, so its error shows twice and the second B is
    // never fixed.
    EXPECT_EQ(events, (std::vector<std::string>{"progress A", "result A", "fixed 1", "progress B",
                                                "result B", "failed no way", "progress B",
                                                "result B", "failed no way"}));
    // The copies were repaired, the list was not; a name shared by two checks repairs with
    // the first of them only.
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 3u);
    // Returned entries keep their pre-repair state: not fixed, and fix_status still Ok even for
    // the B whose repair failed.
    EXPECT_FALSE((*results)[0].fixed);
    EXPECT_TRUE((*results)[1].fix_status.Ok());
    // Two repairs, one for each B result, both routed to the first B.
    EXPECT_EQ(first_b->fixes, 2);
    EXPECT_EQ(second_b->fixes, 0);

    // The quotes and backslashes in the name come back escaped in the error message.
    CheckResult unknown{.name = "No \"such\" \\ check"};
    const util::Status missing = doctor.Fix(unknown);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), R"(check "No \"such\" \\ check" not found)");
    // A failed lookup leaves the result's fields untouched.
    EXPECT_TRUE(unknown.fix_status.Ok());
    EXPECT_FALSE(unknown.fixed);
}

// A signal ends the run where it comes: the check under way is not reported, and no later
// check runs, whether it came during a check or while a result was handled (at a prompt).
TEST(DoctorRunner, ACancellationEndsTheRun) {
    // When true, the first check cancels while it runs; when false, the result callback cancels.
    for (const bool during_check : {true, false}) {
        SCOPED_TRACE(during_check);
        const util::Context context;
        Doctor doctor(config::DefaultConfig(), {.context = &context});
        auto a = std::make_unique<FakeCheck>("A", CheckStatus::kWarning);
        auto b = std::make_unique<FakeCheck>("B", CheckStatus::kWarning);
        FakeCheck* later = b.get();
        if (during_check) a->interrupts = &context;
        doctor.AddCheck(std::move(a));
        doctor.AddCheck(std::move(b));
        std::vector<std::string> events;
        const auto results = doctor.RunSequential(
            [&](const std::string& name) { events.push_back("progress " + name); },
            [&](const CheckResult& result) {
                events.push_back("result " + result.name);
                context.Cancel();
            });
        // A cancelled run yields no result list at all, not a partial one.
        EXPECT_FALSE(results);
        const std::vector<std::string> expected =
            during_check ? std::vector<std::string>{"progress A"}
                         : std::vector<std::string>{"progress A", "result A"};
        EXPECT_EQ(events, expected);
        // B never runs in either case.
        EXPECT_EQ(later->runs, 0);
    }
}

// On a machine with nothing set up, the seven checks run in their fixed order and each
// reports under its own name.
TEST(DoctorRunner, NewDoctorRunsTheSevenChecksInOrder) {
    support::Sandbox sandbox;
    const support::ScopedEnv scoped = sandbox.Apply();
    // The TCP probe below reports every port as closed.
    support::FakeRunner runner;
    tailscale::Client ts(runner);
    // Shared so the test can inspect the requests after the doctor has used the transport.
    const auto phones = std::make_shared<Phones>();
    std::string printed;
    auto doctor =
        NewDoctor(config::DefaultConfig(),
                  {.runner = &runner,
                   .tailscale = &ts,
                   .probes = {.check_tcp_port = [](const std::string&, int,
                                                   std::chrono::milliseconds) { return false; }},
                   .transport = phones,
                   .out = [&](std::string_view text) { printed += text; },
                   .err = [&](std::string_view text) { printed += text; }});
    std::vector<std::string> progress;
    std::vector<std::string> reported;
    const auto results =
        doctor->RunSequential([&](const std::string& name) { progress.push_back(name); },
                              [&](const CheckResult& result) { reported.push_back(result.name); });
    // The progress list and the report list must both equal this order exactly.
    const std::vector<std::string> order{
        "Tailscale",          "Config", "SSH", "mosh", "Notify Config", "Notification",
        "Remote Notification"};
    EXPECT_EQ(progress, order);
    EXPECT_EQ(reported, order);
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), order.size());
    // No check sends anything to the phone transport, and nothing is written to the output or
    // error streams.
    EXPECT_TRUE(phones->requests.empty());
    EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace doctor
