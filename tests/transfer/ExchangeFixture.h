#pragma once
// Common ground of the exchange tests: a manual clock (waits take no time but are counted),
// the fake USB-serial library on port 3, the log captured, message boxes recorded.
#include "app/StringTable.h"
#include "app/UpdateState.h"
#include "platform/Clock.h"
#include "tests/common/FakeUsbSerial.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScriptedView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest() { g_nConnectPort.store(3); }
    ~ExchangeTest() override { g_nConnectPort.store(0); }

    // The log lines of a hex dump of the frame, as the log channel writes them.
    static std::vector<std::string> hexLines(const std::vector<uint8_t>& frame)
    {
        std::vector<std::string> lines{""};
        char digits[4];
        for (size_t i = 0; i < frame.size(); ++i) {
            std::snprintf(digits, sizeof digits, "%02x ", frame[i]);
            lines.back() += digits;
            if (i % 16 == 15) lines.emplace_back();
        }
        return lines;
    }
    static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    std::vector<std::u16string> boxTexts() const
    {
        std::vector<std::u16string> texts;
        for (const auto& b : view.boxesCopy()) texts.push_back(b.text);
        return texts;
    }
    // Milliseconds between the n-th and m-th recorded library calls.
    uint64_t msBetween(size_t n, size_t m) const
    {
        const auto calls = usb.calls();
        return calls.at(m).tickMs - calls.at(n).tickMs;
    }

    vlx::ManualClock clock{0, 1'700'000'000};
    vlx::ScopedClock scopedClock{clock};
    FakeUsbSerial usb;
    LogCapture log;
    ScriptedView view;
    ScopedBoxHost boxHost{view};
};
