// The main of the widget and window tests: a GUI application object, user defaults in a folder of
// the run's own. Under Xvfb (DISPLAY set) the windows are real X11 windows; without a
// display they fall back to the offscreen platform, so the tests also run anywhere.
#include "log/TLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

// Qt's X11 platform talks to the session bus through the system's D-Bus library, whose
// reader thread still holds its buffers at exit; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        // Listing the tests needs no window system.
        return RUN_ALL_TESTS();
    }
#ifdef TOVRA_OFFSCREEN_ONLY
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("TovraTests"));
    QTemporaryDir defaults;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaults.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, defaults.path());
    return RUN_ALL_TESTS();
}
