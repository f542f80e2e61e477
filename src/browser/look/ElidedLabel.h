#pragma once

#include <QLabel>

// A one-line plain-text label that keeps its whole text (text(), the tooltip) but may be laid out
// narrower than it: it then draws the text elided with the given mode. Its ideal width is the
// whole text; its minimum is the elision mark alone.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);

    // Sets the whole text and the tooltip that shows it.
    void setFullText(const QString &text);
    // The text as drawn at the present width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode;
};
