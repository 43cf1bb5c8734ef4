#pragma once
// A connected unit on a scripted command channel, with a clock that only moves when slept.
#include "platform/Clock.h"
#include "tests/comlib/FakeVLX730Channel.h"

#include <gtest/gtest.h>

#include <string>

inline constexpr uint32_t kUnitSerial = 76467;

class SettingsCheckFixture : public ::testing::Test {
protected:
    SettingsCheckFixture()
    {
        fake.connectedSerials = {kUnitSerial};
        fake.replyTo = answerWith(settings(60, {"1", "1"}, {"0", "0"}, {"0", "0"}));
    }

    // The four replies of a unit: HTTPINT of RNSRV and the (ENABLE, ROUTE) of RCURP, RSUCP and
    // RWARP. Credentials are present as on a real unit.
    static UnitSettings settings(int httpInt, std::pair<std::string, std::string> rcurp,
                                 std::pair<std::string, std::string> rsucp, std::pair<std::string, std::string> rwarp)
    {
        const std::string ok = "0002-0000";
        return {
            {"RCURP", {{"STATUS", ok}, {"ENABLE", rcurp.first}, {"ROUTE", rcurp.second}}},
            {"RSUCP", {{"STATUS", ok}, {"ENABLE", rsucp.first}, {"ROUTE", rsucp.second}}},
            {"RWARP", {{"STATUS", ok}, {"ENABLE", rwarp.first}, {"ROUTE", rwarp.second}}},
            {"RNSRV", {{"STATUS", ok}, {"HTTPINT", std::to_string(httpInt)}, {"FTPSV", "ftp.example"},
                       {"FTPID", "user"}, {"FTPPW", "secret"}}},
        };
    }

    // Fails the first `n` receives (a reply timeout), then answers as `next`.
    static std::function<FakeReply(const std::vector<uint8_t>&)>
    failFirst(int n, std::function<FakeReply(const std::vector<uint8_t>&)> next)
    {
        auto left = std::make_shared<int>(n);
        return [left, next](const std::vector<uint8_t>& request) {
            if (*left > 0) {
                --*left;
                return FakeReply{HVVLX730_TIMEOUT_ERR, {}};
            }
            return next(request);
        };
    }

    FakeVLX730Channel fake;
    ScopedFakeChannel channel{fake};
    vlx::ManualClock clock;
    vlx::ScopedClock clockGuard{clock};
};
