/*
 * Shows progress in three ways: an overlay bar on top of a host widget, a dialog that appears
 * after a delay, and a plain bar widget. For the overlay, the controller keeps the value and
 * description, puts a new view over the host in startInView and passes later changes on to it; the
 * view's timer drives refresh, which moves the bar and decides whether paintEvent draws. The
 * dialog instead picks up its values on a timer of its own. Overlay and dialog both wait at first,
 * so short work can end without either having been seen.
 */
#include "ui/kit/OrvProgressViews.h"

#include "core/OrvEnvironment.h"
#include "ui/kit/TovraColor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

OrvAsyncProgressView::OrvAsyncProgressView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    // Clicks go through to the host's widgets underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(16);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this,
                     [this] { refresh(static_cast<double>(m_clock.nsecsElapsed()) / 1e9); });
}

OrvAsyncProgressView::~OrvAsyncProgressView()
{
    stop();
}

void OrvAsyncProgressView::setBackgroundImage(const QImage& image)
{
    m_background = image;
    update();
}

void OrvAsyncProgressView::setDescription(const QString& text)
{
    m_description = text;
    update();
}

void OrvAsyncProgressView::startAfterDelay(float seconds)
{
    stop();
    m_delay = static_cast<double>(seconds);
    // Undoes an earlier run's decision not to draw; the spring's position and velocity carry over.
    m_skipDrawing = false;
    m_showing = false;
    m_clock.start();
    m_timer.start();
}

void OrvAsyncProgressView::stop()
{
    m_timer.stop();
}

void OrvAsyncProgressView::refresh(double secondsSinceStart)
{
    // A damped spring at a fixed step of 1/60 s, whatever the refresh rate, so the bar
    // starts near the current value when it appears.
    const float target = m_progress.load();
    // From rest at 0 with a target of 0.6, the velocity becomes 0.8 * (0.6 * 100 / 60) = 0.8 and
    // the bar moves by 0.8 / 60, about 0.013.
    m_velocity = static_cast<float>(0.8f * static_cast<float>(m_velocity + (target - m_shown) * 100.0f / 60.0f));
    m_shown = m_shown + m_velocity / 60.0f;
    if (m_skipDrawing) {
        return;
    }
    if (secondsSinceStart < m_delay) {
        // A value above 0.8 seen during the delay turns drawing off until the next
        // startAfterDelay, as the bar would soon be gone again.
        if (target > 0.8f) {
            m_skipDrawing = true;
        }
        return;
    }
    // A valid value under this key keeps the bar from appearing or repainting, though the spring
    // above has already moved.
    if (OrvEnvironment::objectForKey(QStringLiteral("applicationWillTerminate")).isValid()) {
        return;
    }
    m_showing = true;
    update();
}

void OrvAsyncProgressView::paintEvent(QPaintEvent*)
{
    if (!m_showing || m_skipDrawing) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const double radius = std::min<double>(m_cornerRadius, bounds.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    // The clip stays in force for what follows, so the image and the square-cornered bar get the
    // rounded outline too.
    painter.setClipPath(shape);
    if (!m_background.isNull()) {
        painter.drawImage(bounds, m_background);
    }
    painter.fillPath(shape, QColor(0, 0, 0, 150));
    // The spring can overshoot its target, so the drawn share is limited to 0 to 1.
    const double fraction = std::clamp(static_cast<double>(m_shown), 0.0, 1.0);
    QRectF filled = bounds;
    filled.setWidth(bounds.width() * fraction);
    QColor bar = TovraColor::blueDefault();
    bar.setAlphaF(0.85f);
    painter.fillRect(filled, bar);
    QFont font = painter.font();
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // A view as tall as its host centres the text vertically; the floating bar puts it 8 pixels
    // below its top edge.
    const bool fillsHost = parentWidget() != nullptr && height() == parentWidget()->height();
    const QRectF textRect = fillsHost ? bounds.adjusted(20, 0, -20, 0) : bounds.adjusted(20, 8, -20, 0);
    painter.drawText(textRect, Qt::AlignLeft | (fillsHost ? Qt::AlignVCenter : Qt::AlignTop), m_description);
}

OrvAsyncProgressViewController::~OrvAsyncProgressViewController()
{
    stop();
}

void OrvAsyncProgressViewController::setDoubleValue(double value)
{
    m_value = value;
    // With a target of 200, a value of 50 becomes 0.25; with a target of 0 the value itself is
    // taken as the fraction.
    const double fraction = m_target != 0.0f ? value / static_cast<double>(m_target) : value;
    if (m_view) {
        m_view->setProgress(static_cast<float>(fraction));
    }
}

void OrvAsyncProgressViewController::setDescriptionString(const QString& text)
{
    m_description = text;
    if (m_view) {
        m_view->setDescription(text);
    }
}

OrvAsyncProgressViewController::Geometry OrvAsyncProgressViewController::geometryForHost(const QSizeF& host)
{
    Geometry geometry;
    // A host of 400 x 300 gets a bar 55 high at y = 122.5, then inset and raised to x = 20, y =
    // 107.5, width 360. A host of 55 or less in height is covered completely.
    const double barHeight = std::min(host.height(), 55.0);
    QRectF rect(0, (host.height() - barHeight) / 2, host.width(), barHeight);
    if (barHeight != host.height()) {
        // 15 points above the middle (y grows downwards here).
        rect = rect.adjusted(20, 0, -20, 0).translated(0, -15);
        geometry.cornerRadius = 11.0f;
    } else {
        geometry.fillsHost = true;
    }
    geometry.rect = rect;
    return geometry;
}

void OrvAsyncProgressViewController::startInView(QWidget* host, float delaySeconds)
{
    stop();
    if (host == nullptr) {
        return;
    }
    const Geometry geometry = geometryForHost(host->size());
    const QRect frame = geometry.rect.toAlignedRect();
    auto* view = new OrvAsyncProgressView(frame, host);
    m_view = view;
    // Grabbed while the new view is still hidden, so the picture holds only the host's content;
    // paintEvent lays it under the dark tint.
    view->setBackgroundImage(host->grab(frame).toImage());
    view->setCornerRadius(geometry.cornerRadius);
    view->setDescription(m_description);
    // Hands the value kept so far to the new view, which would otherwise not know it until the
    // next change.
    setDoubleValue(m_value);
    view->show();
    view->raise();
    view->startAfterDelay(delaySeconds);
    // Handles pending events before the caller goes on; user input is held back so that no click
    // is acted on in the middle of this call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void OrvAsyncProgressViewController::stop()
{
    if (m_view) {
        m_view->stop();
        m_view->hide();
        // Deletion waits for the event loop, so stop may be called while an event of the view is
        // being handled. Clearing the pointer makes a second stop harmless.
        m_view->deleteLater();
        m_view = nullptr;
    }
}

OrvSimpleProgress::OrvSimpleProgress(QWidget* parent)
    : QDialog(parent), m_labelField(new QLabel(this)), m_bar(new QProgressBar(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_labelField);
    layout->addWidget(m_bar);
    m_bar->setTextVisible(false);
    setMinimumWidth(360);
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &OrvSimpleProgress::conditionallyShowWindow);
    m_refreshTimer.setInterval(500);
    connect(&m_refreshTimer, &QTimer::timeout, this, &OrvSimpleProgress::updateProgressIndicator);
}

void OrvSimpleProgress::setLabel(const QString& label)
{
    m_label = label;
    m_labelField->setText(label);
}

void OrvSimpleProgress::showWindowAfter(double seconds)
{
    // Whole milliseconds: 0.25 s becomes 250. Another call before the timer fires starts the delay
    // over.
    m_showTimer.start(static_cast<int>(seconds * 1000.0));
}

void OrvSimpleProgress::showWindowAsSheetFor(QWidget* window, double seconds)
{
    m_windowForSheet = window;
    showWindowAfter(seconds);
}

void OrvSimpleProgress::conditionallyShowWindow()
{
    // Work that ended during the delay shows nothing, nor does an empty range; the negated test
    // also catches NaN.
    if (m_windowWasClosed || !(m_max - m_min > 0.0)) {
        return;
    }
    // Brings the bar up to date before the window appears; the refresh timer's first tick is half
    // a second away.
    updateProgressIndicator();
    m_refreshTimer.start();
    if (m_windowForSheet) {
        setWindowModality(Qt::WindowModal);
        if (parentWidget() != m_windowForSheet) {
            // Passing the window flags keeps this a dialog; setParent without them would make it a
            // plain child widget. It also hides the widget, so show() has to follow.
            setParent(m_windowForSheet, windowFlags());
        }
    }
    show();
}

void OrvSimpleProgress::updateProgressIndicator()
{
    // The platform bar counts in integers: a thousand steps over the range.
    m_bar->setRange(0, 1000);
    const double span = m_max - m_min;
    // With a range of 10 to 60, a value of 35 is half way and sets 500.
    m_bar->setValue(span > 0.0 ? static_cast<int>(std::clamp((m_value - m_min) / span, 0.0, 1.0) * 1000.0) : 0);
}

void OrvSimpleProgress::closeProgress()
{
    m_refreshTimer.stop();
    m_showTimer.stop();
    // Set besides stopping the timers, so that a later showWindowAfter can't bring the window up
    // again.
    m_windowWasClosed = true;
    close();
}

void OrvSimpleProgress::closeEvent(QCloseEvent* event)
{
    // Closing by the user leaves the show timer alone; this flag makes conditionallyShowWindow
    // return if it still fires.
    m_windowWasClosed = true;
    m_refreshTimer.stop();
    QDialog::closeEvent(event);
}

TovraProgressBar::TovraProgressBar(QWidget* parent) : QWidget(parent) {}

void TovraProgressBar::setMinValue(double value)
{
    m_min = value;
    update();
}

void TovraProgressBar::setMaxValue(double value)
{
    m_max = value;
    update();
}

void TovraProgressBar::setDoubleValue(double value)
{
    m_value = value;
    update();
}

QRectF TovraProgressBar::trackRect() const
{
    // Without a proper range there is no track, and paintEvent draws nothing. Otherwise a widget
    // of 300 x 60 gives a track at (20, 20), 260 wide and 20 high.
    if (!(m_min < m_max)) {
        return {};
    }
    return {20, height() / 2.0 - 10, width() - 40.0, 20};
}

QRectF TovraProgressBar::filledRect() const
{
    QRectF track = trackRect();
    if (track.isEmpty()) {
        return {};
    }
    const double fraction = m_max != 0.0 ? m_value / m_max : 0.0;
    // NaN would pass through clamp unchanged, so a fraction that isn't finite is turned into an
    // empty bar first.
    track.setWidth(track.width() * (std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0));
    return track;
}

void TovraProgressBar::paintEvent(QPaintEvent*)
{
    const QRectF track = trackRect();
    if (track.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(track, 10, 10);
    painter.fillPath(path, TovraColor::darkGrayBackgroundColor());
    // Filling the same rounded path through a clip keeps the left end round and cuts the right
    // edge straight until the bar reaches the track's own curve.
    painter.setClipRect(filledRect());
    painter.fillPath(path, TovraColor::selectedMenuItemColor());
}
