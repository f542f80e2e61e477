/*
 * Declares a fixed-size widget that paints one circle in a NamedColor status colour; its colour
 * can be read and changed after construction.
 */
#pragma once

#include "model/NamedColor.h"

#include <QWidget>

// A filled circle of one status colour (8 × 8 by default).
class StatusDot : public QWidget
{
    Q_OBJECT

public:
    explicit StatusDot(NamedColor color, int diameter = 8, QWidget *parent = nullptr);

    NamedColor color() const { return m_color; }
    void setColor(NamedColor color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    NamedColor m_color;
    int m_diameter;
};
