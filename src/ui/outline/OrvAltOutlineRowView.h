#pragma once

#include "ui/outline/OrvAltOutlineViewEntry.h"

#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class OrvAltOutlineView;

// The view of one row of an outline view. The outline view places it over its row, gives
// it the row's entry and background colour, and recycles it when the row scrolls away;
// subclasses fill their fields in setEntry() and answer the geometry the outline view asks
// its prototype row view for. Clicks go through a row view to the outline view, except
// while something in the row is being edited or the outline view forwards a mouse-down
// to a control in it.
class OrvAltOutlineRowView : public QWidget {
    Q_OBJECT
public:
    explicit OrvAltOutlineRowView(QWidget* parent = nullptr);
    ~OrvAltOutlineRowView() override;

    // The row view a layout's owner stands for; subclasses that build their row from
    // parts may answer one of them.
    virtual OrvAltOutlineRowView* view() { return this; }
    virtual double viewHeight() const { return 25.0; }
    virtual double viewWidth() const { return 0.0; }
    virtual double indentationPerLevel() const { return 20.0; }
    virtual double leftOfMainColumn() const { return 0.0; }
    virtual double tweenerOffsetFromMainColumn() const { return 0.0; }
    // The part of the row over which a drop goes onto the row, in the outline view's
    // coordinates: the row view's frame unless a subclass narrows it.
    virtual QRectF dropRect() const { return QRectF(geometry()); }
    virtual void editValueForKey(const QString& key);
    virtual QString accessibilityLabelForEntry(const OrvAltOutlineViewEntry* entry) const;
    virtual QString accessibilityIdentifierForEntry(const OrvAltOutlineViewEntry* entry) const;
    virtual void setEntry(OrvAltOutlineViewEntry::Pointer entry);

    OrvAltOutlineViewEntry::Pointer entry() const { return m_entry; }
    OrvAltOutlineView* outlineView() const { return m_outlineView; }
    void setOutlineView(OrvAltOutlineView* outlineView) { m_outlineView = outlineView; }
    std::int64_t rowIndex() const { return m_rowIndex; }
    void setRowIndex(std::int64_t rowIndex) { m_rowIndex = rowIndex; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    bool drawingToDragImage() const { return m_drawingToDragImage; }
    void setDrawingToDragImage(bool drawing) { m_drawingToDragImage = drawing; }
    bool lockedActive() const { return m_lockedActive; }
    void setLockedActive(bool locked);

    // Whether the row view stands in for its row: while locked, or while the focus of its
    // window is anywhere but the row view itself or its outline view.
    bool isActive() const;
    // Row subclasses call this when their editing ends: 10 ms later the outline view takes
    // the focus, and its next drawing pass drops this row view.
    void makeOutlineViewFirstResponder();
    // Lets clicks reach the row's own controls only while locked or while the focus is in
    // a view inside the row; otherwise they go through to the outline view.
    void updateHitTesting();

private:
    OrvAltOutlineView* m_outlineView = nullptr;
    std::int64_t m_rowIndex = -1;
    OrvAltOutlineViewEntry::Pointer m_entry;
    QColor m_backgroundColor = Qt::transparent;
    bool m_drawingToDragImage = false;
    bool m_lockedActive = false;
};

// What an outline view asks of a row view class as a whole: how to make a row view and
// the colours that depend on the entry only. A class whose row views come from a layout
// names it; making one that cannot be built answers null.
class OrvAltOutlineRowViewClass {
public:
    virtual ~OrvAltOutlineRowViewClass() = default;
    virtual std::unique_ptr<OrvAltOutlineRowView> makeRowView() const;
    virtual QString nibName() const { return {}; }
    virtual std::optional<QColor> customBackgroundColorForEntry(const OrvAltOutlineViewEntry*) const { return {}; }
    virtual std::optional<QColor> customPatternColorForEntry(const OrvAltOutlineViewEntry*) const { return {}; }
    // The base class: plain row views.
    static std::shared_ptr<const OrvAltOutlineRowViewClass> base();
};

// A row view class for a subclass T of OrvAltOutlineRowView made from code.
template <typename T>
class OrvAltOutlineRowViewClassOf : public OrvAltOutlineRowViewClass {
public:
    std::unique_ptr<OrvAltOutlineRowView> makeRowView() const override { return std::make_unique<T>(); }
};

// Drop feedback: a rounded frame around a row or the whole view, or a line with a dot
// between two rows.
class OrvAltOutlineRowHighlightView : public QWidget {
    Q_OBJECT
public:
    explicit OrvAltOutlineRowHighlightView(QWidget* parent = nullptr);

    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& color) { m_strokeColor = color; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color) { m_fillColor = color; }
    // The stroke in the colour, the fill in the colour at alpha 0.25.
    void setColor(const QColor& color);
    bool betweenRows() const { return m_betweenRows; }
    void setBetweenRows(bool betweenRows) { m_betweenRows = betweenRows; }
    bool dashed() const { return m_dashed; }
    void setDashed(bool dashed) { m_dashed = dashed; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_strokeColor;
    QColor m_fillColor;
    bool m_betweenRows = false;
    bool m_dashed = false;
};

// An image in a row that leaves clicks to the outline view, so clicking it selects the
// row. The image is scaled down to fit, never up, and centred on whole points.
class OrvAltOutlineRowImageView : public QWidget {
    Q_OBJECT
public:
    explicit OrvAltOutlineRowImageView(QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    // Where an image of the size lands in the bounds; empty for an image without area.
    static QRectF imageRect(const QRectF& bounds, const QSizeF& imageSize);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
};

// A button in a row. Pressed, dragged out and released outside it sends nothing; dragged
// back in and released, it sends its click once. It never takes the keyboard focus, which
// stays with the outline view.
class OrvAltOutlineViewRowButton : public QPushButton {
    Q_OBJECT
public:
    explicit OrvAltOutlineViewRowButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent)
    {
        setFocusPolicy(Qt::NoFocus);
    }
    explicit OrvAltOutlineViewRowButton(QWidget* parent = nullptr) : OrvAltOutlineViewRowButton(QString(), parent) {}
};
