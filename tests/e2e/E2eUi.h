#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

// Input as a user gives it: clicks on what is on screen, keys to what has focus. Every wait is
// bounded and fails the test naming what did not appear.

inline bool waitUntil(const std::function<bool()> &condition, const QString &what, int timeoutMs = 20'000)
{
    const bool held = QTest::qWaitFor(condition, timeoutMs);
    EXPECT_TRUE(held) << "within " << timeoutMs / 1000 << " s, did not see: " << what.toStdString();
    return held;
}

// A widget is reachable when it and all its parents are shown and it accepts input.
inline bool reachable(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled() && widget->window()->isVisible();
}

// The first reachable button under `root` whose text is `text` (ampersands ignored).
inline QAbstractButton *buttonNamed(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (reachable(button) && (button->text().remove(QLatin1Char('&')) == text || button->accessibleName() == text))
            return button;
    return nullptr;
}

// The first visible label under `root` whose text contains `text`.
inline QLabel *labelShowing(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisible() && label->text().contains(text))
            return label;
    return nullptr;
}

inline void click(QWidget *widget, QPoint position = {})
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, position.isNull() ? widget->rect().center() : position);
}

// Waits for a reachable button with the text under `root` (re-read each time) and clicks it.
inline bool clickButton(const std::function<QWidget *()> &root, const QString &text)
{
    QAbstractButton *button = nullptr;
    if (!waitUntil([&] { return (button = buttonNamed(root(), text)) != nullptr; }, QStringLiteral("a button \"%1\"").arg(text)))
        return false;
    click(button);
    return true;
}

// The row of an item view whose display text is `text`, searched through the whole tree.
inline QModelIndex rowWithText(QAbstractItemView *view, const QString &text, const QModelIndex &parent = {})
{
    QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data(Qt::DisplayRole).toString() == text)
            return index;
        const QModelIndex inner = rowWithText(view, text, index);
        if (inner.isValid())
            return inner;
    }
    return {};
}

// Waits for a row with the text in the view and clicks it.
inline bool clickRow(QAbstractItemView *view, const QString &text)
{
    QModelIndex index;
    if (!waitUntil([&] { return (index = rowWithText(view, text)).isValid(); }, QStringLiteral("a row \"%1\"").arg(text)))
        return false;
    view->scrollTo(index);
    click(view->viewport(), view->visualRect(index).center());
    return true;
}

// Opens the combo box's list with a click and picks the item with the arrow keys and Return (a
// click in the list right after it opened is ignored by the combo box for a double-click time).
inline bool pickFromCombo(QComboBox *combo, const QString &text)
{
    const auto items = [combo] {
        QStringList texts;
        for (int index = 0; index < combo->count(); ++index)
            texts.append(combo->itemText(index));
        return texts.join(QStringLiteral(", "));
    };
    if (!waitUntil([&] { return combo->findText(text) >= 0; },
                   QStringLiteral("\"%1\" in the %2 picker (it holds: %3)").arg(text, combo->objectName(), items())))
        return false;
    click(combo);
    QAbstractItemView *list = combo->view();
    if (!waitUntil([&] { return list->isVisible(); }, QStringLiteral("the list of the %1 picker").arg(combo->objectName())))
        return false;
    const int target = combo->findText(text);
    for (int step = 0; step < combo->count() && list->currentIndex().row() != target; ++step)
        QTest::keyClick(list, list->currentIndex().row() < target ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    return waitUntil([&] { return combo->currentText() == text && !list->isVisible(); },
                     QStringLiteral("\"%1\" chosen in the %2 picker").arg(text, combo->objectName()));
}
