#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>

class QLabel;
class QProgressBar;

// The bar laid over part of a window during a long open or save. It draws on the main
// thread, so the work it reports runs on a worker thread and reports its value here
// (setDoubleValue from the main thread, through the main-thread hand-off). It appears only
// after its delay, over a snapshot of what it covers, and never for work that is more than
// 80 % done by then; the value shown follows the reported one as a damped spring.
class OrvAsyncProgressView : public QWidget {
    Q_OBJECT
public:
    explicit OrvAsyncProgressView(const QRect& frame, QWidget* parent = nullptr);
    ~OrvAsyncProgressView() override;

    float progress() const { return m_progress.load(); }
    void setProgress(float progress) { m_progress.store(progress); }
    float cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(float radius) { m_cornerRadius = radius; }
    void setBackgroundImage(const QImage& image);
    void setDescription(const QString& text);
    QString description() const { return m_description; }

    void startAfterDelay(float seconds);
    void stop();
    bool isSkippingDrawing() const { return m_skipDrawing; }
    bool isShowingBar() const { return m_showing; }
    float shownProgress() const { return m_shown; }

    // One display refresh, the elapsed time since the start given; the timer calls it.
    void refresh(double secondsSinceStart);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::atomic<float> m_progress{0.0f};
    float m_cornerRadius = 0.0f;
    QImage m_background;
    QString m_description;
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_delay = 0.0;
    bool m_skipDrawing = false;
    bool m_showing = false;
    float m_shown = 0.0f;
    float m_velocity = 0.0f;
};

class OrvAsyncProgressViewController {
public:
    OrvAsyncProgressViewController() = default;
    ~OrvAsyncProgressViewController();

    // The value that means complete; 0: values already are fractions.
    float target() const { return m_target; }
    void setTarget(float target) { m_target = target; }
    double doubleValue() const { return m_value; }
    void setDoubleValue(double value);
    void incrementBy(double step) { setDoubleValue(m_value + step); }
    QString descriptionString() const { return m_description; }
    void setDescriptionString(const QString& text);

    // The bar over the host: 55 points tall, inset 20 on each side and 15 above the middle
    // with corners of 11 in a taller host, filling a host of at most 55 points.
    struct Geometry {
        QRectF rect;
        float cornerRadius = 0.0f;
        bool fillsHost = false;
    };
    static Geometry geometryForHost(const QSizeF& host);

    void startInView(QWidget* host, float delaySeconds);
    void stop();
    OrvAsyncProgressView* view() const { return m_view; }

private:
    float m_target = 0.0f;
    double m_value = 0.0;
    QString m_description;
    QPointer<OrvAsyncProgressView> m_view;
};

// A small progress window or sheet with a label and a bar, refreshed twice a second and
// shown only after a delay and only when there is a range to show.
class OrvSimpleProgress : public QDialog {
    Q_OBJECT
public:
    explicit OrvSimpleProgress(QWidget* parent = nullptr);

    QString label() const { return m_label; }
    void setLabel(const QString& label);
    double minValue() const { return m_min; }
    void setMinValue(double value) { m_min = value; }
    double maxValue() const { return m_max; }
    void setMaxValue(double value) { m_max = value; }
    double doubleValue() const { return m_value; }
    void setDoubleValue(double value) { m_value = value; }

    void showWindowAfter(double seconds);
    // As a sheet: modal to that window.
    void showWindowAsSheetFor(QWidget* window, double seconds);
    void conditionallyShowWindow();
    void updateProgressIndicator();
    void closeProgress();
    bool windowWasClosed() const { return m_windowWasClosed; }
    QProgressBar* progressIndicator() const { return m_bar; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString m_label;
    double m_min = 0.0;
    double m_max = 0.0;
    double m_value = 0.0;
    QLabel* m_labelField;
    QProgressBar* m_bar;
    QTimer m_showTimer;
    QTimer m_refreshTimer;
    QPointer<QWidget> m_windowForSheet;
    bool m_windowWasClosed = false;
};

// A plain drawn bar: the filled part is value ÷ maximum of the track.
class TovraProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit TovraProgressBar(QWidget* parent = nullptr);
    double minValue() const { return m_min; }
    void setMinValue(double value);
    double maxValue() const { return m_max; }
    void setMaxValue(double value);
    double doubleValue() const { return m_value; }
    void setDoubleValue(double value);
    // The track and its filled part; empty unless minimum < maximum.
    QRectF trackRect() const;
    QRectF filledRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_min = 0.0;
    double m_max = 0.0;
    double m_value = 0.0;
};
