#pragma once

#include <QColor>
#include <QWidget>

// A colour well drawn to match the dark interface: a grey gradient frame (darker while
// the colour dialog is connected to it) around the swatch. A click opens the colour dialog.
class TovraColorWell : public QWidget {
    Q_OBJECT
public:
    explicit TovraColorWell(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    // The swatch, inset 5.5 points from the bounds.
    QRectF swatchRect() const;

Q_SIGNALS:
    void colorChanged(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openDialog();

    QColor m_color = Qt::white;
    bool m_active = false;
};
