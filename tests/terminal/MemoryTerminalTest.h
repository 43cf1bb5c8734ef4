#pragma once
// A fixture for the terminal's gang views: what they write (stdout and stderr as one stream,
// as one terminal shows them) kept in memory for the test to read, on a clock driven by hand.
#include "platform/Clock.h"
#include "ui/terminal/GuardedOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class MemoryTerminalTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_file) std::fclose(m_file);
        std::free(m_buffer);
    }

    // Everything written so far.
    std::string written()
    {
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

    vlx::ManualClock m_clock;
    vlx::ScopedClock m_useClock{m_clock};
    char* m_buffer = nullptr;
    size_t m_size = 0;
    std::FILE* m_file = open_memstream(&m_buffer, &m_size);
    GuardedOutput m_out{m_file};
};
