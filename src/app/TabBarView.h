#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>

class QHBoxLayout;
class TabItemView;
class TabManager;

// The strip of session tabs over the detail area: a 34-pixel high row that scrolls sideways
// (wheel, no scroll bars), one item per tab with a faint divider between neighbours. It rebuilds
// its items when the tabs change and marks the selected one, scrolled fully into view whenever
// the selection, the tabs or the strip's width change. GUI thread.
class TabBarView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int stripHeight = 34;

    explicit TabBarView(TabManager *tabManager, QWidget *parent = nullptr);

    const QList<TabItemView *> &items() const { return m_items; }
    QList<QWidget *> dividers() const;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void updateSelection();
    TabItemView *selectedItem() const;
    void revealSelected();

    QPointer<TabManager> m_tabManager;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_layout = nullptr;
    QList<TabItemView *> m_items;
};
