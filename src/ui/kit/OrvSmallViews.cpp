/*
 * Small custom-painted widgets, a modal alert builder and helpers over screens, widgets and fonts.
 * The widgets share one pattern: a setter stores a value and calls update(), and paintEvent later
 * draws from the stored fields, mostly in colours looked up in TovraColor. The animated image view
 * is the one with a life of its own, a chain of single-shot timers in which each step draws a
 * frame and queues the next. The alert code tags its buttons with response codes when it builds
 * them and reads the tags back after the dialog closes.
 */
#include "ui/kit/OrvSmallViews.h"

#include "log/TLog.h"
#include "ui/kit/TovraColor.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <cmath>
#include <limits>

OrvBorderedView::OrvBorderedView(QWidget* parent) : QWidget(parent), m_borderColor(OrvColors::mediumDarkLineColor())
{
    // Mouse events pass through to the widget beneath, and Qt applies this to the panel's children
    // too, so a control placed inside it gets no clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OrvBorderedView::setCornerRadius(double radius)
{
    // An unchanged value schedules no repaint, so callers may set it repeatedly, for instance
    // during a drag.
    if (radius != m_cornerRadius) {
        m_cornerRadius = radius;
        update();
    }
}

void OrvBorderedView::setBackgroundColor(const QColor& color)
{
    if (color != m_backgroundColor) {
        m_backgroundColor = color;
        update();
    }
}

void OrvBorderedView::setGlow(bool glow)
{
    if (glow != m_glow) {
        m_glow = glow;
        update();
    }
}

void OrvBorderedView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of 1.5 leaves room for the 2-wide glow stroke, which reaches 1 beyond the path;
    // with a smaller inset the widget's edge could clip it.
    path.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), m_cornerRadius, m_cornerRadius);
    // The background colour starts out invalid, and then the panel is an outline with nothing
    // filled.
    if (m_backgroundColor.isValid()) {
        painter.fillPath(path, m_backgroundColor);
    }
    painter.strokePath(path, QPen(m_borderColor, 1.0));
    // Stroked last so that the wider glow covers the border on the same path.
    if (m_glow) {
        painter.strokePath(path, QPen(TovraColor::selectedMenuItemColor(), 2.0));
    }
}

// The direction is decided once, from the width given here: 2 gives a vertical line, 3 a
// horizontal one. A later resize doesn't change it; setHorizontal does.
TovraLineView::TovraLineView(const QRect& frame, QWidget* parent) : QWidget(parent), m_horizontal(frame.width() > 2)
{
    setGeometry(frame);
}

void TovraLineView::setHorizontal(bool horizontal)
{
    m_horizontal = horizontal;
    update();
}

void TovraLineView::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QRect TovraLineView::lineRect() const
{
    // Along the minimum-y edge of the platform's unflipped view: the bottom row here.
    return m_horizontal ? QRect(0, height() - 1, width(), 1) : QRect(0, 0, 1, height());
}

void TovraLineView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Until a colour is set, the palette is asked at each paint, so the line follows a palette
    // that has been replaced.
    painter.fillRect(lineRect(), m_color.isValid() ? m_color : TovraColor::mediumDarkLineColor());
}

namespace {
// One value for all bar views: -1 asks the environment, 1 forces high contrast on, and any other
// value from 0 up forces it off.
int& increaseContrastOverride()
{
    static int value = -1;
    return value;
}
}  // namespace

TovraBarView::TovraBarView(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QString());
}

bool TovraBarView::increaseContrast()
{
    if (increaseContrastOverride() >= 0) {
        return increaseContrastOverride() == 1;
    }
    // The desktop's high-contrast wish shows through the environment's accessibility theme.
    return qEnvironmentVariable("GTK_THEME").contains(QLatin1String("HighContrast"), Qt::CaseInsensitive);
}

void TovraBarView::setIncreaseContrastForTesting(int on)
{
    increaseContrastOverride() = on;
}

void TovraBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(path, TovraColor::uiFillDefault());
    // The outline is always stroked. Without high contrast it takes the fill colour and merges
    // with the bar, so the bar keeps the same outer size in both modes.
    painter.strokePath(path, QPen(increaseContrast() ? TovraColor::uiStrokeDefault() : TovraColor::uiFillDefault(), 1.0));
}

OrvMonitorTitleBarView::OrvMonitorTitleBarView(QWidget* parent) : QWidget(parent) {}

void OrvMonitorTitleBarView::setIsRemote(bool remote)
{
    m_isRemote = remote;
    update();
}

QColor OrvMonitorTitleBarView::backgroundColor() const
{
    return m_isRemote ? TovraColor::remoteColor() : palette().color(QPalette::Window);
}

void OrvMonitorTitleBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

OrvAnimatedImageView::OrvAnimatedImageView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

// Forgets the strip but keeps the image and the frame rate. With the count at 0 nothing is
// painted, and a step still queued finds m_animating false and ends there.
void OrvAnimatedImageView::invalidate()
{
    m_spriteIndex = 0;
    m_spriteCount = 0;
    m_spriteSize = QSizeF();
    m_animating = false;
}

void OrvAnimatedImageView::setImage(const QImage& image, const QString& name)
{
    // Done before the checks below, so a null image or a bad name leaves a count of 0 and not the
    // numbers of the previous strip.
    invalidate();
    m_image = image;
    if (image.isNull()) {
        TLog::error(QStringLiteral("Error: OrvAnimatedImageView received no image."));
        return;
    }
    const QStringList parts = name.split(QLatin1Char('-'));
    // Only the text after the last hyphen counts: "my-icon-12" gives 12. A name without a hyphen,
    // or with an ending such as "3x" that isn't a number, gives 0 and is refused.
    const int count = parts.size() >= 2 ? parts.last().toInt() : 0;
    if (count <= 0) {
        TLog::error(QStringLiteral("Error: OrvAnimatedImageView requires a named image of the form `my-name-X` where X "
                                   "is the number of sprites vertically stacked in the image file."));
        return;
    }
    m_spriteCount = static_cast<unsigned>(count);
    // As many frames per second as there are frames makes a cycle last a second. This replaces the
    // rate from an earlier setFps, so call setFps after setImage.
    m_fps = static_cast<float>(count);
    m_spriteSize = QSizeF(static_cast<float>(image.width()), static_cast<float>(image.height()) / static_cast<float>(count));
    update();
}

void OrvAnimatedImageView::animate(unsigned cycles)
{
    if (m_animating) {
        return;
    }
    m_animating = true;
    m_spriteIndex = 0;
    m_framesShown = 0;
    // The extra step brings the first frame back at the end. With 4 frames and 1 cycle, step(5) to
    // step(1) draw frames 0, 1, 2, 3, 0, and step(0) ends the run.
    step(cycles * m_spriteCount + 1);
}

void OrvAnimatedImageView::step(unsigned remaining)
{
    // The zero count must stop here as well, since the modulo further down would divide by it.
    if (remaining == 0 || m_spriteCount == 0) {
        m_animating = false;
    }
    if (!m_animating) {
        update();
        return;
    }
    // Paints at once, while the index still names this frame. A deferred update() would run after
    // the index has moved on.
    repaint();
    ++m_framesShown;
    m_spriteIndex = (m_spriteIndex + 1) % m_spriteCount;
    // setFps accepts any value, so a zero or negative rate becomes 10 before the division below.
    if (m_fps <= 0.0f) {
        m_fps = 10.0f;
    }
    // The conversion to milliseconds drops the fraction: 24 frames per second gives 41 ms, not
    // 41.67.
    const auto interval = std::chrono::nanoseconds(static_cast<long long>(1.0f / m_fps * 1e9f));
    QPointer<OrvAnimatedImageView> view(this);
    // With the view as context object, Qt drops the pending call when the view is destroyed.
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(interval), this,
                       [view, remaining] {
                           if (view) {
                               view->step(remaining - 1);
                           }
                       });
}

void OrvAnimatedImageView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (m_animateOnMouseEnter) {
        animate(1);
    }
}

void OrvAnimatedImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull() || m_spriteCount == 0 || m_spriteSize.isEmpty()) {
        return;
    }
    // Frame 0 is the strip at the bottom of the image.
    const unsigned frame = m_animating ? m_spriteIndex : 0;
    const double h = m_spriteSize.height();
    // Frames are counted from the bottom up. In an image 480 high with 12 frames, h is 40, so
    // frame 0 starts at y 440, frame 1 at 400 and frame 11 at 0. The frame is stretched to the
    // widget's size.
    const QRectF source(0, m_image.height() - (frame + 1) * h, m_spriteSize.width(), h);
    QPainter painter(this);
    painter.drawImage(QRectF(rect()), m_image, source);
}

QMessageBox* OrvAlert::alertWithMessage(const QString& message, const QString& info, const QString& buttonOne,
                                        const QString& buttonTwo, Style style, QWidget* parent)
{
    auto* alert = new QMessageBox(parent);
    alert->setIcon(style == Critical ? QMessageBox::Critical
                                     : style == Informational ? QMessageBox::Information : QMessageBox::Warning);
    alert->setText(message);
    alert->setInformativeText(info);
    QPushButton* first = alert->addButton(buttonOne, QMessageBox::AcceptRole);
    // The code travels with the button as a dynamic property, so the answer doesn't depend on what
    // exec() returns. responseForButton reads it under the same name, and a button without it
    // answers 0.
    first->setProperty("tovraAlertResponse", firstButtonReturn);
    alert->setDefaultButton(first);
    if (!buttonTwo.isEmpty()) {
        QPushButton* second = alert->addButton(buttonTwo, QMessageBox::RejectRole);
        second->setProperty("tovraAlertResponse", secondButtonReturn);
    }
    return alert;
}

int OrvAlert::responseForButton(QMessageBox*, QAbstractButton* button)
{
    return button != nullptr ? button->property("tovraAlertResponse").toInt() : firstButtonReturn;
}

int OrvAlert::runAlertWithMessage(const QString& message, const QString& info, const QString& buttonOne,
                                  const QString& buttonTwo, Style style, QWidget* parent)
{
    QMessageBox* alert = alertWithMessage(message, info, buttonOne, buttonTwo, style, parent);
    alert->exec();
    QAbstractButton* clicked = alert->clickedButton();
    // Closing the window counts as the last button, the one that cancels.
    int response = clicked != nullptr ? responseForButton(alert, clicked)
                                      : (buttonTwo.isEmpty() ? firstButtonReturn : secondButtonReturn);
    // The buttons belong to the alert and are destroyed with it, so the response has to be read
    // before this.
    delete alert;
    return response;
}

namespace OrvUIExtensions {

QScreen* screenWithDisplayName(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        // Compares the shown name, so "Unnamed" finds the first screen that reports no name.
        if (displayName(screen) == name) {
            return screen;
        }
    }
    return nullptr;
}

QString displayName(const QScreen* screen)
{
    const QString name = screen != nullptr ? screen->name() : QString();
    return name.isEmpty() ? QStringLiteral("Unnamed") : name;
}

double roundedRefreshRate(double hertz)
{
    // A rate just under a whole number is taken as that number: 59.99 becomes 60. 59.94 has a
    // fraction of 0.94 and stays 59.94, and 23.976 becomes 23.98.
    const double fraction = hertz - std::floor(hertz);
    if (fraction > 0.985) {
        return std::round(hertz);
    }
    return std::round(hertz * 100.0) / 100.0;
}

double nominalRefreshRate(const QScreen* screen)
{
    return screen != nullptr ? roundedRefreshRate(screen->refreshRate()) : 0.0;
}

qint64 selectedTabViewIndex(const QTabWidget* tabWidget)
{
    const int index = tabWidget != nullptr ? tabWidget->currentIndex() : -1;
    return index < 0 ? std::numeric_limits<qint64>::max() : index;
}

// Sets each widget explicitly, the parent first. A child disabled this way stays disabled when
// only its parent is enabled again, so undo it with this function; enabling also turns on children
// that had been disabled on their own.
void setContentsEnabled(QWidget* view, bool enabled)
{
    if (view == nullptr) {
        return;
    }
    view->setEnabled(enabled);
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        setContentsEnabled(child, enabled);
    }
}

void setContentsEditable(QWidget* view, bool editable)
{
    if (view == nullptr) {
        return;
    }
    // The three editor types share no read-only setter, hence a cast for each. Other widgets are
    // left as they are, but their children are still visited.
    if (auto* line = qobject_cast<QLineEdit*>(view)) {
        line->setReadOnly(!editable);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(view)) {
        plain->setReadOnly(!editable);
    } else if (auto* rich = qobject_cast<QTextEdit*>(view)) {
        rich->setReadOnly(!editable);
    }
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        setContentsEditable(child, editable);
    }
}

void drawFlippedWithSubviews(QWidget* view, QPainter& painter, const QRect& rect)
{
    if (view == nullptr || view->isHidden() || rect.isNull()) {
        return;
    }
    painter.save();
    // Moves the origin to the view's bottom edge, then mirrors y. For a view at y 10 with height
    // 20, local y 0 lands at 30 and local y 20 at 10.
    painter.translate(view->x(), view->y() + view->height());
    painter.scale(1.0, -1.0);
    view->render(&painter, rect.topLeft(), QRegion(rect), QWidget::DrawChildren);
    painter.restore();
}

QFont monospacedDigitSystemFont(double pointSize, int weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QString faceName(const QFont& font)
{
    // The style name the font asks for, which is empty when none was requested, not the face Qt
    // finally matched.
    return font.styleName();
}

QFont popupMenuFont(double pointSize, bool bold, bool italic)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A size of zero or less selects the default of 11 points.
    font.setPointSizeF(pointSize > 0 ? pointSize : 11.0);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

}  // namespace OrvUIExtensions
