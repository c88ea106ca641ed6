// The main function of every test program: an application object, so that tests can
// run the event loop and reach the main thread as the application does, and user
// defaults kept in a folder of the run's own, never the developer's. No test run
// advertises services on the network or asks a real usbmuxd for devices, also not
// through a program it starts (they inherit this environment).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("TOVRA_NO_BONJOUR", "1", 1);
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/tovra-test-usbmuxd", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("TovraTests"));
    QTemporaryDir defaults;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaults.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, defaults.path());
    return RUN_ALL_TESTS();
}
