/*
 * Shows a colour as a swatch inside a grey gradient frame and lets the user change it through the
 * modal colour dialog. A left click, Space and Return all lead to openDialog, which marks the well
 * active while the dialog runs and passes a valid result to setColor, where the colour is stored
 * and colorChanged emitted.
 */
#include "ui/kit/TovraColorWell.h"

#include <QColorDialog>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

TovraColorWell::TovraColorWell(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void TovraColorWell::setColor(const QColor& color)
{
    // An equal colour neither repaints nor emits, so a listener that writes the same colour back
    // does not start a loop.
    if (color != m_color) {
        m_color = color;
        update();
        Q_EMIT colorChanged(color);
    }
}

void TovraColorWell::setActive(bool active)
{
    m_active = active;
    update();
}

QRectF TovraColorWell::swatchRect() const
{
    // Has to agree with paintEvent, which insets the frame by 1.5 and the swatch by 4 more.
    return QRectF(rect()).adjusted(5.5, 5.5, -5.5, -5.5);
}

void TovraColorWell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF R = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath outer;
    outer.addRoundedRect(R, 3, 3);
    QLinearGradient gradient(R.topLeft(), R.bottomLeft());
    const float active[] = {0.10f, 0.15f, 0.20f, 0.15f};
    const float inactive[] = {0.37f, 0.40f, 0.30f, 0.20f};
    const float* levels = m_active ? active : inactive;
    const double stops[] = {0.0, 0.2, 0.8, 1.0};
    for (int i = 0; i < 4; ++i) {
        gradient.setColorAt(stops[i], QColor::fromRgbF(levels[i], levels[i], levels[i]));
    }
    painter.fillPath(outer, gradient);
    if (!m_active) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(R.x(), R.y(), R.width(), 3), 3, 3);
        painter.fillPath(highlight, QColor::fromRgbF(1, 1, 1, 0.15f));
    }
    QPainterPath swatch;
    swatch.addRoundedRect(R.adjusted(4, 4, -4, -4), 1.3, 1.3);
    painter.fillPath(swatch, m_color);
    // The focused line is 2 wide, 1 of it outside the path, which the 1.5 inset of R leaves room
    // for.
    painter.strokePath(outer, QPen(QColor::fromRgbF(0.05f, 0.05f, 0.05f), hasFocus() ? 2.0 : 1.0));
}

void TovraColorWell::openDialog()
{
    if (!isEnabled()) {
        return;
    }
    setActive(true);
    const QColor chosen = QColorDialog::getColor(m_color, this, QString(), QColorDialog::ShowAlphaChannel);
    setActive(false);
    // A cancelled dialog returns an invalid colour, and the old one stays.
    if (chosen.isValid()) {
        setColor(chosen);
    }
}

void TovraColorWell::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        openDialog();
    }
}

void TovraColorWell::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
        openDialog();
        return;
    }
    QWidget::keyPressEvent(event);
}
