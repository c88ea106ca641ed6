/*
 * A combo box that finds its entries by an integer tag and paints its own closed look. No flag
 * records the mixed state: it is on exactly while an item carries mixedValueTag, so the item list
 * is the only state. Turning it on inserts a row at the top and shifts the others down by one,
 * which is why callers should hold on to tags rather than indexes.
 */
#include "ui/kit/controls/TovraPopUpButton.h"

#include "ui/kit/TovraColor.h"
#include "ui/kit/TovraDrawing.h"

#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>

TovraPopUpButton::TovraPopUpButton(QWidget* parent) : QComboBox(parent)
{
    // These colours serve the drop-down list; paintEvent picks its own for the closed button.
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, Qt::white);
    colours.setColor(QPalette::Text, Qt::white);
    colours.setColor(QPalette::Base, TovraColor::uiFillDarker());
    colours.setColor(QPalette::Window, TovraColor::uiFillDarker());
    colours.setColor(QPalette::Highlight, TovraColor::textSelectionColor());
    setPalette(colours);
}

int TovraPopUpButton::tagOfItem(const QComboBox* box, int index)
{
    return box->itemData(index, tagRole).toInt();
}

void TovraPopUpButton::setItemTag(int index, int tag)
{
    setItemData(index, tag, tagRole);
}

int TovraPopUpButton::indexOfTag(int tag) const
{
    return findData(tag, tagRole);
}

bool TovraPopUpButton::selectItemWithTag(int tag)
{
    const int index = indexOfTag(tag);
    if (index < 0) {
        return false;
    }
    setCurrentIndex(index);
    return true;
}

void TovraPopUpButton::setHasMixedValues(bool mixed)
{
    if (mixed == hasMixedValues()) {
        // When mixed is already on, this moves the selection back to the "(mixed)" entry. When it
        // is off, no item has the tag and the selection stays.
        selectItemWithTag(mixedValueTag);
        return;
    }
    // Inserting, removing and selecting would otherwise emit index changes that listeners could
    // take for a choice by the user.
    const QSignalBlocker blocker(this);
    if (mixed) {
        insertItem(0, QStringLiteral("(mixed)"));
        if (count() > 1) {
            // Row 1 is the former first item, whose font the new entry copies. In a box that was
            // empty there is none.
            setItemData(0, itemData(1, Qt::FontRole), Qt::FontRole);
        }
        setItemTag(0, mixedValueTag);
        if (auto* items = qobject_cast<QStandardItemModel*>(model())) {
            // Keeps the user from picking the entry in the list; setCurrentIndex can still select
            // it.
            items->item(0)->setEnabled(false);
        }
        setCurrentIndex(0);
    } else {
        removeItem(mixedValueItemIndex());
        // With nothing selected, the caller's next selection counts as a change and is signalled,
        // whichever item it is.
        setCurrentIndex(-1);
    }
}

bool TovraPopUpButton::validateItem(int index) const
{
    if (index < 0 || index >= count() || tagOfItem(this, index) == mixedValueTag) {
        return false;
    }
    if (auto* items = qobject_cast<QStandardItemModel*>(model())) {
        return items->item(index)->isEnabled();
    }
    return true;
}

void TovraPopUpButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Ending on half pixels puts the one-pixel outline on whole pixels. A button 100 wide has a
    // bezel from 3.5 to 96.5.
    const QRectF bezel = QRectF(rect()).adjusted(3.5, 1.5, -3.5, -1.5);
    QPainterPath path;
    path.addRoundedRect(bezel, 3, 3);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    painter.fillPath(path, TovraColor::uiFillDefault());
    painter.strokePath(path, QPen(hasFocus() ? TovraColor::uiStrokeLight() : TovraColor::uiStrokeDark(), 1.0));
    // The arrows on the right.
    painter.strokePath(tovraUpDownArrows(QPointF(bezel.right() - 9, bezel.center().y()), 1.5, 3),
                       QPen(Qt::white, 1.2));
    // The title shows the disabled state by its dimmed colour, so it must not be faded as well.
    painter.setOpacity(1.0);
    painter.setPen(isEnabled() ? QColor(Qt::white) : TovraColor::dimmedTextColor());
    painter.setFont(font());
    const QRectF titleRect = bezel.adjusted(8, 0, -20, 0);
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(currentText(), Qt::ElideRight, static_cast<int>(titleRect.width())));
}
