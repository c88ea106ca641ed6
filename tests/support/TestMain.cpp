// The main function of every test program: an application object, so that tests can
// run the event loop and reach the main thread as the application does, and user
// defaults kept in a folder of the run's own, never the developer's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("TovraTests"));
    QTemporaryDir defaults;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaults.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, defaults.path());
    return RUN_ALL_TESTS();
}
