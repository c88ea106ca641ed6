// tovra-demo-outline [--screenshot FILE.png]: the outline view showing a cue list of
// 2,000 rows with groups, a selection, a running (highlighted) cue and a drag hovering
// between two rows of a group. With --screenshot it writes the window's picture and quits.
#include "DemoOutline.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The outline view with a cue list of 2,000 rows."));
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Write a picture of the window to the file and quit."),
                                        QStringLiteral("file"));
    parser.addOption(screenshot);
    parser.process(app);

    DemoCueListSource source;
    QScrollArea window;
    window.setWindowTitle(QStringLiteral("Outline"));
    window.setFrameShape(QFrame::NoFrame);
    window.setWidgetResizable(false);
    auto* view = new OrvAltOutlineView;
    window.setWidget(view);
    window.resize(720, 560);
    setUpDemoOutline(*view, source);
    window.show();
    view->setFocus();

    view->selectItems({view->itemForIndex(2), view->itemForIndex(3), view->itemForIndex(11)});
    view->highlightItems({view->itemForIndex(6)});
    std::printf("%zu rows, %lld items\n", view->rowModel().size(), static_cast<long long>(view->countOfItems()));

    // A drag of cues hovering in the lower half of the second cue of the first group:
    // the line and dot between it and the next one.
    QMimeData dragged;
    const QRectF row = view->rectOfIndex(6);
    view->draggingUpdated({&dragged, QPointF(200, row.y() + row.height() - 3), nullptr});

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(300, &app, [&window, file] {
            if (!window.grab().save(file)) {
                std::fprintf(stderr, "Could not write %s\n", qPrintable(file));
                QCoreApplication::exit(1);
                return;
            }
            QCoreApplication::quit();
        });
    }
    return QApplication::exec();
}
