/*
 * Provides the parts a row is drawn with: the row view base class, the class object that makes row
 * views, the drop highlight and a row image. A row view is transparent to the mouse until it is
 * locked or the focus moves inside it, so updateHitTesting() has to run after either changes. The
 * highlight draws one of two shapes from its flags, and the image scales itself down and hands
 * clicks on.
 */
#include "ui/outline/OrvAltOutlineRowView.h"

#include "ui/kit/TovraColor.h"
#include "ui/outline/OrvAltOutlineView.h"
#include "ui/outline/OrvNSView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

OrvAltOutlineRowView::OrvAltOutlineRowView(QWidget* parent)
    : QWidget(parent), m_entry(std::make_shared<OrvAltOutlineViewEntry>())
{
    updateHitTesting();
}

OrvAltOutlineRowView::~OrvAltOutlineRowView() = default;

void OrvAltOutlineRowView::editValueForKey(const QString&) {}

QString OrvAltOutlineRowView::accessibilityLabelForEntry(const OrvAltOutlineViewEntry*) const
{
    return QStringLiteral("Unknown table row");
}

QString OrvAltOutlineRowView::accessibilityIdentifierForEntry(const OrvAltOutlineViewEntry*) const { return {}; }

void OrvAltOutlineRowView::setEntry(OrvAltOutlineViewEntry::Pointer entry) { m_entry = std::move(entry); }

void OrvAltOutlineRowView::setLockedActive(bool locked)
{
    m_lockedActive = locked;
    updateHitTesting();
}

bool OrvAltOutlineRowView::isActive() const
{
    if (m_lockedActive) {
        return true;
    }
    const QWidget* firstResponder = window()->focusWidget();
    return firstResponder != this && (m_outlineView == nullptr || firstResponder != m_outlineView);
}

void OrvAltOutlineRowView::makeOutlineViewFirstResponder()
{
    // The timer belongs to this row view, so it goes with it.
    QTimer::singleShot(10, this, [this] {
        // The outline view is looked up when the timer fires, not when it starts, so a row view
        // detached in between does nothing.
        if (m_outlineView != nullptr) {
            m_outlineView->setFocus(Qt::OtherFocusReason);
        }
    });
}

void OrvAltOutlineRowView::updateHitTesting()
{
    const QWidget* firstResponder = window()->focusWidget();
    const bool focusInside = firstResponder != nullptr && firstResponder != this && isAncestorOf(firstResponder);
    // The attribute covers the row's child widgets too, so setting it sends clicks on buttons and
    // fields to the outline view as well.
    setAttribute(Qt::WA_TransparentForMouseEvents, !(m_lockedActive || focusInside));
}

std::unique_ptr<OrvAltOutlineRowView> OrvAltOutlineRowViewClass::makeRowView() const
{
    return std::make_unique<OrvAltOutlineRowView>();
}

std::shared_ptr<const OrvAltOutlineRowViewClass> OrvAltOutlineRowViewClass::base()
{
    static const auto baseClass = std::make_shared<const OrvAltOutlineRowViewClass>();
    return baseClass;
}

OrvAltOutlineRowHighlightView::OrvAltOutlineRowHighlightView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setColor(TovraColor::selectedMenuItemColor());
}

void OrvAltOutlineRowHighlightView::setColor(const QColor& color)
{
    m_strokeColor = color;
    m_fillColor = color;
    // Only the fill copy gets the new alpha; the stroke keeps the colour as given.
    m_fillColor.setAlphaF(0.25f);
}

void OrvAltOutlineRowHighlightView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    if (m_betweenRows) {
        // In a highlight 24 high the middle is 12: the dot spans 9 to 15 and the line starts at
        // its centre, x 6.
        const double middle = static_cast<double>(static_cast<float>(h * 0.5));
        QPainterPath path;
        path.addEllipse(QRectF(3, middle - 3, 6, 6));
        path.moveTo(6, middle);
        path.lineTo(w, middle);
        // The pale stroke is 4 wide and goes first, so the 2 wide line over it leaves 1 point of
        // halo on either side.
        QPen halo(QColor::fromRgbF(1, 1, 1, 0.6f), 4);
        halo.setCapStyle(Qt::RoundCap);
        painter.strokePath(path, halo);
        QPen line(m_strokeColor, 2);
        line.setCapStyle(Qt::RoundCap);
        painter.strokePath(path, line);
        painter.fillPath(path, m_strokeColor);
        return;
    }
    QPainterPath path;
    // The inset of 2 keeps the 2 wide stroke, which covers 1 to 3 from the edge, from being
    // clipped.
    path.addRoundedRect(QRectF(2, 2, w - 4, h - 4), 6, 6);
    QPen pen(m_strokeColor, 2);
    if (m_dashed) {
        // Dash lengths are in units of the pen width: 5 points on, 2 off.
        pen.setDashPattern({5.0 / 2.0, 2.0 / 2.0});
        pen.setDashOffset(0);
    }
    painter.strokePath(path, pen);
    painter.fillPath(path, m_fillColor);
}

OrvAltOutlineRowImageView::OrvAltOutlineRowImageView(QWidget* parent) : QWidget(parent)
{
    // Clicks on the image select the row.
    setProperty("acceptMouseDown", false);
}

void OrvAltOutlineRowImageView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

QRectF OrvAltOutlineRowImageView::imageRect(const QRectF& bounds, const QSizeF& imageSize)
{
    if (imageSize.width() <= 0 || imageSize.height() <= 0) {
        return {};
    }
    // The limit of 1.0 stops enlargement. A 40 by 20 image in 20 by 20 bounds gets scale 0.5 and
    // lands at (0, 5) as 20 by 10; a 16 by 16 one in 25 by 25 keeps its size, and its offset 4.5
    // rounds to 5.
    const double scale =
        std::min({bounds.width() / imageSize.width(), bounds.height() / imageSize.height(), 1.0});
    const QSizeF size = imageSize * scale;
    const double x = std::round(bounds.x() + (bounds.width() - size.width()) / 2.0);
    const double y = std::round(bounds.y() + (bounds.height() - size.height()) / 2.0);
    return {QPointF(x, y), size};
}

void OrvAltOutlineRowImageView::paintEvent(QPaintEvent*)
{
    const QRectF target = imageRect(QRectF(rect()), QSizeF(m_image.size()));
    if (target.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(target, m_image);
}

// An ignored mouse event travels on to the parent widget, which is how it gets to the outline
// view.
void OrvAltOutlineRowImageView::mousePressEvent(QMouseEvent* event) { event->ignore(); }

void OrvAltOutlineRowImageView::mouseReleaseEvent(QMouseEvent* event) { event->ignore(); }
