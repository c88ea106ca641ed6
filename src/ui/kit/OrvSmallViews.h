#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <cstdint>

class QAbstractButton;
class QMessageBox;
class QTabWidget;

// A rounded, bordered panel that can glow (a drop target that accepts what is dragged
// over it).
class OrvBorderedView : public QWidget {
    Q_OBJECT
public:
    explicit OrvBorderedView(QWidget* parent = nullptr);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color) { m_borderColor = color; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    bool glow() const { return m_glow; }
    void setGlow(bool glow);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_cornerRadius = 6.0;
    QColor m_borderColor;
    QColor m_backgroundColor;
    bool m_glow = false;
};

// A one-point line along the top edge (horizontal) or the left edge (vertical); a view at
// most 2 points wide is vertical when made.
class TovraLineView : public QWidget {
    Q_OBJECT
public:
    explicit TovraLineView(const QRect& frame, QWidget* parent = nullptr);
    bool isHorizontal() const { return m_horizontal; }
    void setHorizontal(bool horizontal);
    bool isVertical() const { return !m_horizontal; }
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    // The rectangle the line fills, in the view's coordinates.
    QRect lineRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_horizontal = true;
    QColor m_color;
};

// A rounded bar behind a group of controls; its border shows only when the desktop asks
// for more contrast.
class TovraBarView : public QWidget {
    Q_OBJECT
public:
    explicit TovraBarView(QWidget* parent = nullptr);
    static bool increaseContrast();
    static void setIncreaseContrastForTesting(int on);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The title strip of monitor and editor panes; remote workspaces show it in the remote
// colour.
class OrvMonitorTitleBarView : public QWidget {
    Q_OBJECT
public:
    explicit OrvMonitorTitleBarView(QWidget* parent = nullptr);
    bool isRemote() const { return m_isRemote; }
    void setIsRemote(bool remote);
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isRemote = false;
};

// An image view that plays a strip of frames stacked vertically in one image named
// "name-N", N the number of frames; one cycle lasts a second.
class OrvAnimatedImageView : public QWidget {
    Q_OBJECT
public:
    explicit OrvAnimatedImageView(QWidget* parent = nullptr);
    // The image and its name, which gives the frame count.
    void setImage(const QImage& image, const QString& name);
    unsigned spriteCount() const { return m_spriteCount; }
    QSizeF spriteSize() const { return m_spriteSize; }
    unsigned spriteIndex() const { return m_spriteIndex; }
    float fps() const { return m_fps; }
    void setFps(float fps) { m_fps = fps; }
    bool isAnimating() const { return m_animating; }
    // Plays the strip n times and rests on the first frame; ignored while playing.
    void animate(unsigned cycles);
    bool animateOnMouseEnter() const { return m_animateOnMouseEnter; }
    void setAnimateOnMouseEnter(bool animate) { m_animateOnMouseEnter = animate; }
    void invalidate();
    // The frame drawn now (for tests and accessibility).
    unsigned shownFrame() const { return m_animating ? m_spriteIndex : 0; }
    unsigned framesShown() const { return m_framesShown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    void step(unsigned remaining);

    QImage m_image;
    unsigned m_spriteCount = 0;
    QSizeF m_spriteSize;
    unsigned m_spriteIndex = 0;
    float m_fps = 10.0f;
    bool m_animating = false;
    bool m_animateOnMouseEnter = false;
    unsigned m_framesShown = 0;
};

// One-call modal alerts; buttons answer 1000, 1001 in their order.
class OrvAlert {
public:
    enum Style { Warning = 0, Informational = 1, Critical = 2 };
    static constexpr int firstButtonReturn = 1000;
    static constexpr int secondButtonReturn = 1001;

    // The alert, not yet shown; the second button only with a title. The caller owns it.
    static QMessageBox* alertWithMessage(const QString& message, const QString& info, const QString& buttonOne,
                                                const QString& buttonTwo, Style style, QWidget* parent = nullptr);
    static int runAlertWithMessage(const QString& message, const QString& info, const QString& buttonOne,
                                   const QString& buttonTwo = QString(), Style style = Warning,
                                   QWidget* parent = nullptr);
    // The response code of a button of an alert made here.
    static int responseForButton(QMessageBox* alert, QAbstractButton* button);
};

// Helpers over screens, tab widgets, views and fonts.
namespace OrvUIExtensions {
// The first screen of that name, or none.
QScreen* screenWithDisplayName(const QString& name);
// The screen's name, or "Unnamed".
QString displayName(const QScreen* screen);
// A refresh rate as shown: rounded to a whole number above .985, else to two decimals.
double roundedRefreshRate(double hertz);
double nominalRefreshRate(const QScreen* screen);
// The selected tab's index, or the largest signed integer when none is selected.
qint64 selectedTabViewIndex(const QTabWidget* tabWidget);
// Enabled (or editable, for the fields that have it) on the view and every view inside.
void setContentsEnabled(QWidget* view, bool enabled);
void setContentsEditable(QWidget* view, bool editable);
// Draws the view and the views inside it upside down, at its place in its parent's
// coordinates (drag images of rows drawn for an unflipped target). Nothing for a hidden view
// or an empty rectangle.
void drawFlippedWithSubviews(QWidget* view, class QPainter& painter, const QRect& rect);
// The system font with digits of one width (the fixed-pitch font where the system font
// has none).
QFont monospacedDigitSystemFont(double pointSize, int weight);
QString faceName(const QFont& font);
// The menu font at the small control size with a style (bold, italic).
QFont popupMenuFont(double pointSize, bool bold, bool italic);
}  // namespace OrvUIExtensions
