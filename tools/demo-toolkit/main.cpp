// The UI toolkit's controls, each in its states (normal, focused, disabled, mixed), filled
// with the values of a small show. tovra-demo-toolkit [--screenshot FILE.png]
#include "core/OrvAlias.h"
#include "core/OrvHotKey.h"
#include "ui/kit/OrvProgressViews.h"
#include "ui/kit/OrvSmallViews.h"
#include "ui/kit/TovraColor.h"
#include "ui/kit/TovraColorWell.h"
#include "ui/kit/controls/OrvTableViews.h"
#include "ui/kit/controls/TabBarView.h"
#include "ui/kit/controls/TovraButtons.h"
#include "ui/kit/controls/TovraPathControlView.h"
#include "ui/kit/controls/TovraPopUpButton.h"
#include "ui/kit/text/TovraDraggableTextField.h"
#include "ui/kit/text/TovraHotKeyTextView.h"
#include "ui/kit/text/OrvTextFields.h"
#include "ui/kit/text/TovraTextView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// The values serve as loop counter and, plus one, as grid column, since column 0 holds the row
// captions. Their order has to match the header texts in main.
enum Column { Normal, Focused, Disabled, Mixed };

// Keeps no state of its own and acts on the control it is passed, so one object can serve all the
// path controls.
class HelpTexts : public TovraPathControlViewDelegate {
public:
    void pathControlViewGotFileAtURL(TovraPathControlView* view, const QUrl& url) override
    {
        view->setAlias(OrvAlias::aliasWithURL(url));
    }
    void pathControlViewDidClearURL(TovraPathControlView* view) override { view->setAlias(nullptr); }
    QString helpLabelText(TovraPathControlView*) override { return QStringLiteral("Drop an image file here"); }
};

// The label's palette and font are changed as copies and set back, which leaves the other widgets'
// looks alone.
QLabel* caption(const QString& text, QWidget* parent, bool header = false)
{
    auto* label = new QLabel(text, parent);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, header ? TovraColor::lightTextColor() : TovraColor::mediumLightTextColor());
    label->setPalette(colours);
    QFont font = label->font();
    font.setBold(header);
    label->setFont(font);
    return label;
}

// The scale's ends, -60 and 12 dB, are in place before the value is set. The values used below, -6
// and -12.5, lie between them.
TovraDraggableTextField* levelField(QWidget* parent, float value)
{
    auto* field = new TovraDraggableTextField(parent);
    field->setScalingType(TovraDraggableScale::Decibel);
    field->scale().setNegativeScaleValue(-60.0f);
    field->scale().setPositiveScaleValue(12.0f);
    field->scale().setUsePlusSign(true);
    field->setFloatValue(value);
    return field;
}

TovraPopUpButton* fadePopup(QWidget* parent)
{
    auto* popup = new TovraPopUpButton(parent);
    popup->addItems({QStringLiteral("Fade and stop"), QStringLiteral("Fade only"), QStringLiteral("Stop target")});
    return popup;
}

// A null alias gives the control without a file. The refresh comes last, once the delegate, file
// types, buttons and alias are all set.
TovraPathControlView* pathControl(QWidget* parent, HelpTexts* texts, const std::shared_ptr<OrvAlias>& alias)
{
    auto* view = new TovraPathControlView(parent);
    view->setDelegate(texts);
    view->setFileTypes({QStringLiteral("image/*")});
    view->setUseLoadButton(true);
    view->setUseClearButton(true);
    view->setAlias(alias);
    view->setMinimumSize(240, 26);
    view->refreshView();
    return view;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tovra-demo-toolkit"));
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Write a screenshot and quit."),
                                  QStringLiteral("FILE"));
    parser.addOption(screenshot);
    // process() ends the program itself for --help or an unknown option, so no window is built
    // then.
    parser.process(app);

    // A picture for the path control's file state, made on the spot.
    QTemporaryDir media;
    // The temporary folder removes itself with its contents when main returns, so the picture is
    // there for as long as the window is.
    const QString picture = media.filePath(QStringLiteral("Act 1 backdrop.png"));
    {
        QImage image(8, 8, QImage::Format_RGB32);
        // A new QImage holds undefined pixels until it is filled.
        image.fill(Qt::darkCyan);
        image.save(picture);
    }
    // Declared before the window because locals are destroyed in reverse order: the path controls
    // go with the window while their delegate still exists.
    HelpTexts texts;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Tovra UI toolkit"));
    QPalette background = window.palette();
    background.setColor(QPalette::Window, TovraColor::mediumGrayBackgroundColor());
    window.setPalette(background);
    window.setAutoFillBackground(true);

    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(16, 12, 16, 16);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    const char* headers[] = {"normal", "focused", "disabled", "mixed"};
    for (int c = 0; c < 4; ++c) {
        grid->addWidget(caption(QString::fromUtf8(headers[c]), &window, true), 0, c + 1);
    }

    // The widgets belong to the window; this only remembers which of them the screenshot has to
    // draw with the focus.
    std::vector<QWidget*> focusedWidgets;
    // Row 0 holds the headers. The count is shared by addRow and the rows placed by hand further
    // down, so each of those must step it before another row follows.
    int row = 1;
    // One row per control: a maker called once per column, which sets the state.
    auto addRow = [&](const QString& name, const std::function<QWidget*(Column)>& make) {
        grid->addWidget(caption(name, &window), row, 0);
        for (int c = Normal; c <= Mixed; ++c) {
            QWidget* widget = make(static_cast<Column>(c));
            // A maker returns null for a state its control isn't shown in, and that cell stays
            // empty.
            if (widget == nullptr) {
                continue;
            }
            // Disabling is done here for all makers, after the widget is built. It also reaches
            // child widgets, such as the stepper and bar inside their holder.
            if (c == Disabled) {
                widget->setEnabled(false);
            }
            if (c == Focused) {
                focusedWidgets.push_back(widget);
            }
            grid->addWidget(widget, row, c + 1);
        }
        ++row;
    };

    addRow(QStringLiteral("Text field"), [&](Column c) -> QWidget* {
        auto* field = new TovraTextField(&window);
        field->setText(QStringLiteral("Overture"));
        if (c == Mixed) {
            field->setHasMixedValues(true);
        }
        return field;
    });
    addRow(QStringLiteral("List-style field"), [&](Column c) -> QWidget* {
        auto* field = new OrvTextField(&window);
        field->setStyle(1);
        // A placeholder shows only while the text is empty, so the mixed state needs an empty
        // string here.
        field->setText(c == Mixed ? QString() : QStringLiteral("Main L/R"));
        if (c == Mixed) {
            field->setPlaceholderText(QStringLiteral("(mixed)"));
        }
        return field;
    });
    addRow(QStringLiteral("Level field (dB)"), [&](Column c) -> QWidget* {
        // The focused field gets its own value, -6 instead of -12.5, and only the normal one shows
        // the live colour.
        auto* field = levelField(&window, c == Focused ? -6.0f : -12.5f);
        if (c == Normal) {
            field->setLive(true);
            field->setLiveColor(TovraDraggableTextField::liveColorForIndex(4));
        }
        if (c == Mixed) {
            field->setHasMixedValues(true);
        }
        return field;
    });
    addRow(QStringLiteral("Linear field"), [&](Column c) -> QWidget* {
        auto* field = new TovraDraggableTextField(&window);
        field->setFloatValue(0.75f);
        if (c == Mixed) {
            field->setHasMixedValues(true);
        }
        return field;
    });
    addRow(QStringLiteral("Hot-key field"), [&](Column c) -> QWidget* {
        auto* view = new TovraHotKeyTextView(&window);
        OrvHotKey key;
        // If the Qt key gives no event, the field is shown with a default-constructed key instead.
        if (auto event = OrvKeyEvent::fromQt(Qt::Key_G, Qt::ShiftModifier, QStringLiteral("g"))) {
            key.setFromKeyEvent(*event);
        }
        view->setKey(key);
        if (c == Mixed) {
            view->setHasMixedValues(true);
        }
        return view;
    });
    addRow(QStringLiteral("Text view"), [&](Column c) -> QWidget* {
        auto* view = new TovraTextView(&window);
        view->setMinimumHeight(48);
        view->setString(QStringLiteral("MSC GO cue 12\nlist 1"));
        if (c == Mixed) {
            view->setHasMixedValues(true);
        }
        return view;
    });
    addRow(QStringLiteral("Pop-up button"), [&](Column c) -> QWidget* {
        auto* popup = fadePopup(&window);
        if (c == Mixed) {
            popup->setHasMixedValues(true);
        }
        return popup;
    });
    addRow(QStringLiteral("Button"), [&](Column c) -> QWidget* {
        // The last column shows the default button here rather than a mixed state.
        auto* button = new TovraButton(c == Mixed ? QStringLiteral("Default") : QStringLiteral("Audition"), &window);
        if (c == Mixed) {
            button->setDefault(true);
        }
        return button;
    });
    addRow(QStringLiteral("Check box"), [&](Column c) -> QWidget* {
        auto* box = new TovraCheckBox(QStringLiteral("Auto-load"), &window);
        // Only the mixed box gets the third state; the others go between checked and unchecked.
        box->setTristate(c == Mixed);
        box->setCheckState(c == Mixed ? Qt::PartiallyChecked : Qt::Checked);
        return box;
    });
    addRow(QStringLiteral("Radio button"), [&](Column c) -> QWidget* {
        if (c == Mixed) {
            return nullptr;
        }
        auto* radio = new TovraRadioButton(QStringLiteral("Loop"), &window);
        radio->setChecked(true);
        return radio;
    });
    addRow(QStringLiteral("Slider"), [&](Column c) -> QWidget* {
        if (c == Mixed) {
            return nullptr;
        }
        auto* slider = new TovraSlider(Qt::Horizontal, &window);
        slider->setRange(0, 100);
        slider->setValue(65);
        slider->setMinimumHeight(20);
        return slider;
    });
    addRow(QStringLiteral("Stepper, progress"), [&](Column c) -> QWidget* {
        if (c == Mixed) {
            return nullptr;
        }
        // A grid cell takes one widget, so the pair is put in a holder, and the holder is what
        // addRow disables or records for the focus.
        auto* holder = new QWidget(&window);
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        auto* stepper = new TovraStepper(holder);
        stepper->setFixedSize(13, 22);
        line->addWidget(stepper);
        auto* bar = new TovraProgressBar(holder);
        bar->setMinValue(0);
        bar->setMaxValue(100);
        bar->setDoubleValue(c == Focused ? 80 : 35);
        bar->setFixedHeight(24);
        // The stretch of 1 gives the bar the width left over by the fixed-size stepper.
        line->addWidget(bar, 1);
        return holder;
    });
    addRow(QStringLiteral("Colour well"), [&](Column c) -> QWidget* {
        if (c == Mixed) {
            return nullptr;
        }
        auto* well = new TovraColorWell(&window);
        well->setColor(QColor(222, 168, 60));
        well->setActive(c == Focused);
        well->setFixedSize(44, 24);
        return well;
    });
    // Placed by hand because these cells show other states than the column headers say, as the
    // caption explains. None of them joins the focused widgets, so the screenshot gives none of
    // them the focus.
    grid->addWidget(caption(QStringLiteral("Path control\n(none, file, disabled, missing)"), &window), row, 0);
    grid->addWidget(pathControl(&window, &texts, nullptr), row, 1);
    grid->addWidget(pathControl(&window, &texts, OrvAlias::aliasWithPath(picture)), row, 2);
    {
        auto* disabled = pathControl(&window, &texts, OrvAlias::aliasWithPath(picture));
        disabled->setControlEnabled(false);
        grid->addWidget(disabled, row, 3);
    }
    // No file of this name is ever made in the temporary folder, which gives the missing state.
    grid->addWidget(pathControl(&window, &texts, OrvAlias::aliasWithPath(media.filePath(QStringLiteral("moved.png")))), row, 4);
    ++row;

    auto* bar = new TabBarView(&window);
    bar->setFixedHeight(26);
    bar->setHighlightedTitles({QStringLiteral("Triggers")});
    for (const char* title : {"Basics", "Triggers", "Time & Loops", "Levels", "Trim"}) {
        bar->addTabWithTitle(QString::fromUtf8(title), 12.0, 110, 26, TabBarView::noTitleOriginY);
    }
    // The tabs are reached by index only after the loop has added them, while the highlight above
    // goes by title.
    bar->tabAtIndex(4)->setTabEnabled(false);
    bar->tabAtIndex(3)->setTabIcon(1);
    bar->setSelectedTab(2);
    bar->setFullWidthTabs(true);
    grid->addWidget(caption(QStringLiteral("Tab bar"), &window), row, 0);
    // Spans the four state columns, as the table and the small views do.
    grid->addWidget(bar, row, 1, 1, 4);
    ++row;

    auto* table = new OrvTableView(&window);
    // setModel doesn't take ownership, so the table is made the model's parent and deletes it. The
    // row delegate below is handled the same way.
    auto* model = new QStandardItemModel(0, 3, table);
    model->setHorizontalHeaderLabels({QStringLiteral("Cue"), QStringLiteral("Name"), QStringLiteral("Duration (spoken)")});
    // The durations cover a fraction below a minute, one above a minute, zero and a whole two
    // minutes, so the formatter is seen with each.
    const std::tuple<const char*, const char*, double> cues[] = {
        {"1", "House to half", 4.5}, {"2", "Preshow music", 61.25}, {"3", "Blackout", 0.0}, {"4", "Thunder", 120.0}};
    for (const auto& [number, name, seconds] : cues) {
        // The model takes ownership of the items. The duration is stored as finished text, not as
        // a number.
        model->appendRow({new QStandardItem(QString::fromUtf8(number)), new QStandardItem(QString::fromUtf8(name)),
                          new QStandardItem(OrvAccessibilitySecondsFormatter::accessibilityFormatSeconds(seconds))});
    }
    table->setModel(model);
    auto* rows = new OrvTableRowDelegate(table);
    rows->setDividerColor(TovraColor::veryDarkLineColor());
    table->setItemDelegate(rows);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(1, 200);
    // Rows count from 0, so this selects "Preshow music". It has to come after setModel, which
    // gives the view a new selection.
    table->selectRow(1);
    table->setMinimumHeight(150);
    grid->addWidget(caption(QStringLiteral("Table"), &window), row, 0);
    grid->addWidget(table, row, 1, 1, 4);
    ++row;

    auto* small = new QWidget(&window);
    auto* smallRow = new QHBoxLayout(small);
    smallRow->setContentsMargins(0, 0, 0, 0);
    auto* bordered = new OrvBorderedView(small);
    bordered->setGlow(true);
    bordered->setFixedSize(120, 40);
    auto* well = new TovraWellView(small);
    well->setFixedSize(120, 40);
    auto* barView = new TovraBarView(small);
    barView->setFixedSize(120, 40);
    auto* title = new OrvMonitorTitleBarView(small);
    title->setIsRemote(true);
    title->setFixedSize(120, 20);
    auto* line = new TovraLineView(QRect(0, 0, 120, 3), small);
    line->setFixedSize(120, 3);
    // The casts give the list one element type; without them the loop couldn't deduce it from five
    // different pointer types.
    for (QWidget* w : {static_cast<QWidget*>(bordered), static_cast<QWidget*>(well), static_cast<QWidget*>(barView),
                       static_cast<QWidget*>(title), static_cast<QWidget*>(line)}) {
        smallRow->addWidget(w);
    }
    // The stretch takes the spare width, so the fixed-size views stay together on the left.
    smallRow->addStretch();
    grid->addWidget(caption(QStringLiteral("Small views"), &window), row, 0);
    grid->addWidget(small, row, 1, 1, 4);

    // The height comes from the layout's hint, so this has to wait until all rows are in the grid.
    window.resize(1180, window.sizeHint().height());
    window.show();
    window.activateWindow();

    if (!parser.isSet(screenshot)) {
        return QApplication::exec();
    }
    const QString file = parser.value(screenshot);
    // The delay gives the window time to appear. Capturing the locals by reference works because
    // main stays in exec() below until this handler has ended the loop.
    QTimer::singleShot(300, &window, [&] {
        // The focus shows only in the active window; without a window manager activation
        // may take a moment.
        for (int i = 0; i < 100 && !window.isActiveWindow(); ++i) {
            // Activation is asked for again in each round. With 100 rounds of about 20 ms at most,
            // the wait ends after some two seconds and the picture is taken even if the window is
            // still inactive.
            window.activateWindow();
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // A plain widget takes no focus by default. Moving the focus to the window itself takes it
        // from the controls, so the base picture shows none of them focused.
        window.setFocusPolicy(Qt::StrongFocus);
        window.setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        QPixmap shot = window.grab();
        // With the ratio set, the painter works in the same logical units as mapTo. At a ratio of
        // 2, a control at (100, 50) is drawn at pixel (200, 100).
        shot.setDevicePixelRatio(window.devicePixelRatioF());
        // One focus at a time: each control of the focused column is drawn with the focus.
        QPainter painter(&shot);
        for (QWidget* widget : focusedWidgets) {
            widget->setFocus(Qt::TabFocusReason);
            // Lets the focus change be handled before the control is grabbed.
            QApplication::processEvents();
            // Drawn over the control's unfocused image in the base picture. Each one keeps its
            // focused look there although the real focus moves on to the next.
            painter.drawPixmap(widget->mapTo(&window, QPoint(0, 0)), widget->grab());
        }
        // The painter has to let go of the pixmap before it is saved.
        painter.end();
        const bool written = shot.save(file);
        // Ends the exec() below, which returns this code from main, so a picture that couldn't be
        // written gives exit code 1.
        QApplication::exit(written ? 0 : 1);
    });
    return QApplication::exec();
}
