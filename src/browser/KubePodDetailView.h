#pragma once

#include "model/KubePod.h"

#include <QWidget>

class QPushButton;

// The detail pane of a selected pod: its symbol, name, status, node and containers, and "Shell",
// enabled only for a running pod; Return presses it. Shows the value it was built with.
class KubePodDetailView : public QWidget
{
    Q_OBJECT

public:
    explicit KubePodDetailView(const KubePod &pod, QWidget *parent = nullptr);

    const KubePod &pod() const { return m_pod; }
    QPushButton *shellButton() const { return m_shellButton; }

Q_SIGNALS:
    // "Shell" was pressed (or Return) while enabled.
    void execRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    KubePod m_pod;
    QPushButton *m_shellButton;
};
