#pragma once

#include <QApplication>
#include <QTest>

#include "platform/Application.h"

// main() for tests of the windows: the process and the application object set
// up exactly as the program sets them up, so the graphics stack, fonts, hints
// and the browser engine behave alike. The test's own arguments (function
// names, -o ...) go to QTest alone, as the program gives the engine none.
#define KALU_WINDOW_TEST_MAIN(TestClass)                                                                     \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        const platform::Application::Arguments arguments = platform::Application::PrepareProcess();          \
        QApplication app(arguments.count, arguments.values);                                                 \
        platform::Application::Initialize(app);                                                              \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
