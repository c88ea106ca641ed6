/*
 * Line edits for a dark interface. OrvTextField paints its own box and then lets QLineEdit draw
 * the text, cursor and selection over it, which works only because the palette's base colour is
 * transparent and the native frame is off. Its box colours depend on the focus, so gaining or
 * losing it asks for a repaint. The list field has the same palette but no box, and the search
 * field changes only its focus policy and clear button.
 */
#include "ui/kit/text/OrvTextFields.h"

#include "ui/kit/TovraColor.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void darkTextColours(QLineEdit* field, const QColor& selection)
{
    QPalette colours = field->palette();
    colours.setColor(QPalette::Text, OrvColors::lightTextColor());
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::PlaceholderText, QColor::fromRgbF(0.45f, 0.45f, 0.45f));
    colours.setColor(QPalette::Highlight, selection);
    colours.setColor(QPalette::HighlightedText, Qt::white);
    field->setPalette(colours);
    field->setFrame(false);
}

}  // namespace

OrvTextField::OrvTextField(QWidget* parent)
    : QLineEdit(parent),
      m_activeBackgroundColor(OrvColors::lightGrayBackgroundColor()),
      m_borderColor(OrvColors::mediumLineColor()),
      m_backgroundColor(OrvColors::darkGrayBackgroundColor())
{
    darkTextColours(this, QColor::fromRgbF(0.7f, 0.7f, 0.0f, 0.5f));
    setTextMargins(m_insetX, 0, 0, 0);
}

// Styles other than 0 and 1 paint no box, leaving just the text.
void OrvTextField::setStyle(int style)
{
    m_style = style;
    update();
}

// Centred text gets no inset, as a margin on one side would push it off centre by half: 6 would
// shift it by 3. The alignment is read only at this moment, so call this again after changing it.
void OrvTextField::setInsetX(int inset)
{
    m_insetX = inset;
    setTextMargins(alignment() & Qt::AlignHCenter ? 0 : inset, 0, 0, 0);
}

void OrvTextField::setBorderRadius(double radius)
{
    m_borderRadius = radius;
    update();
}

void OrvTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    update();
}

void OrvTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    update();
}

void OrvTextField::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before QLineEdit::paintEvent opens its own; a widget
        // can have only one active painter at a time.
        QPainter painter(this);
        const bool editing = hasFocus();
        const int W = width();
        const int H = height();
        if (m_style == 0) {
            // Three layers, each partly covering the last. In a field of 100 by 20, row 0 keeps
            // this top line, the line colour fills rows 1 to 19, and the background covers rows 1
            // to 18 and columns 1 to 98. What remains is a one-pixel edge at the left, right and
            // bottom.
            painter.fillRect(QRect(0, 0, W, 1), editing ? QColor::fromRgbF(0.32f, 0.316f, 0.316f, 0.45f)
                                                        : QColor::fromRgbF(0.25f, 0.246f, 0.246f, 0.45f));
            painter.fillRect(QRect(0, 1, W, H - 1),
                             editing ? OrvColors::veryDarkLineColor() : OrvColors::veryVeryDarkLineColor());
            painter.fillRect(QRect(1, 1, W - 2, H - 2), editing ? OrvColors::selectedTextFieldBackgroundColor()
                                                                : OrvColors::textFieldBackgroundColor());
        } else if (m_style == 1) {
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), m_borderRadius, m_borderRadius);
            painter.fillPath(path, editing ? m_activeBackgroundColor : m_backgroundColor);
            painter.strokePath(path, QPen(m_borderColor, 1.0));
        }
    }
    QLineEdit::paintEvent(event);
}

OrvListTextField::OrvListTextField(QWidget* parent) : QLineEdit(parent)
{
    darkTextColours(this, QColor::fromRgbF(0.7f, 0.7f, 0.0f, 0.7f));
    setTextMargins(0, 0, 0, 0);
}

OrvSearchField::OrvSearchField(QWidget* parent) : QLineEdit(parent)
{
    setClearButtonEnabled(true);
    // Matches the initial m_allowsFirstResponder of false; setAllowsFirstResponder keeps the two
    // in step.
    setFocusPolicy(Qt::NoFocus);
}

void OrvSearchField::setAllowsFirstResponder(bool allows)
{
    m_allowsFirstResponder = allows;
    // StrongFocus takes the focus by Tab and by click. Going back to NoFocus does not take away a
    // focus the field already has.
    setFocusPolicy(allows ? Qt::StrongFocus : Qt::NoFocus);
}
