#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPointer>

// A simpler styled field with two looks: style 0 a framed dark box, style 1 a rounded box
// with a border.
class OrvTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit OrvTextField(QWidget* parent = nullptr);
    int style() const { return m_style; }
    void setStyle(int style);
    int insetX() const { return m_insetX; }
    void setInsetX(int inset);
    int insetY() const { return m_insetY; }
    void setInsetY(int inset) { m_insetY = inset; }
    double borderRadius() const { return m_borderRadius; }
    void setBorderRadius(double radius);
    QColor activeBackgroundColor() const { return m_activeBackgroundColor; }
    void setActiveBackgroundColor(const QColor& color) { m_activeBackgroundColor = color; }
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color) { m_borderColor = color; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_style = 0;
    int m_insetX = 3;
    int m_insetY = 2;
    double m_borderRadius = 3.0;
    QColor m_activeBackgroundColor;
    QColor m_borderColor;
    QColor m_backgroundColor;
};

// The borderless field inside list rows.
class OrvListTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit OrvListTextField(QWidget* parent = nullptr);
    QObject* representedObject() const { return m_representedObject; }
    void setRepresentedObject(QObject* object) { m_representedObject = object; }

private:
    QPointer<QObject> m_representedObject;
};

// A search field that refuses the keyboard focus until allowed, so a window's first key
// press does not land in it by accident.
class OrvSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit OrvSearchField(QWidget* parent = nullptr);
    bool allowsFirstResponder() const { return m_allowsFirstResponder; }
    void setAllowsFirstResponder(bool allows);

private:
    bool m_allowsFirstResponder = false;
};
