#pragma once
// The dialog window of a program under test, set up and on the screen.
#include "ui/qt/FirmUpdateProgram.h"

#include <gtest/gtest.h>

#include <QTest>

// Runs the dialog's set-up and shows its window; false, with the step that failed as a test
// failure, when the set-up fails or the window is not exposed.
inline bool initAndShow(CFirmUpdateProgram& program)
{
    if (!program.Dialog().OnInitDialog()) {
        ADD_FAILURE() << "the dialog's set-up failed";
        return false;
    }
    program.Window().show();
    if (!QTest::qWaitForWindowExposed(&program.Window())) {
        ADD_FAILURE() << "the window was not exposed";
        return false;
    }
    return true;
}
