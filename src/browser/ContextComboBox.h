#pragma once

#include <QComboBox>

// A combo box whose entries may carry a trailing note (the context picker's "(current)"), drawn
// after the entry's text in the secondary colour and the caption font, in the list and in the box.
class ContextComboBox : public QComboBox
{
    Q_OBJECT

public:
    static constexpr int noteRole = Qt::UserRole + 10;

    explicit ContextComboBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
