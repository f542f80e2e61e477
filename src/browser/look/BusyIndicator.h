#pragma once

#include <QTimer>
#include <QWidget>

// An indeterminate progress indicator: a ring of fading spokes that turns while the widget is
// visible and running. Small (16) for buttons, regular (32) over lists.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(int diameter = 16, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_step = 0;
    int m_diameter;
};
