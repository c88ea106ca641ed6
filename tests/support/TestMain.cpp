// The main function of every test program: an application object, so that tests can
// run the event loop and reach the main thread as the application does.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("TovraTests"));
    return RUN_ALL_TESTS();
}
