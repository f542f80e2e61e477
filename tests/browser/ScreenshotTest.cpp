#include "BrowserTestSupport.h"

#include "browser/BrowserFilterPopover.h"
#include "browser/BrowserItemList.h"
#include "browser/BrowserItemModel.h"
#include "browser/KubePodDetailView.h"
#include "browser/KubeWorkloadDetailView.h"
#include "support/ScreenshotCheck.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

// Saves pictures of the browser (filter popover open, a row selected) and of both panes in
// build/screenshots/ for a person to look at; each must show its widget inside its window.

TEST_F(BrowserTest, SavesScreenshotsOfTheBrowserAndThePanes)
{
    auto browser = makeBrowser();
    ASSERT_TRUE(waitForDefaultLoaded());
    const BrowserItemModel &model = *browser->itemModel();
    browser->selectWorkload(*model.workloadAt(rowNamed(model, QStringLiteral("web"))));
    browser->itemList()->setFocus();
    browser->itemList()->setCurrentIndex(rowNamed(model, QStringLiteral("web-vm")));
    browser->setShowFilterPopover(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));

    // The popover is a window of its own: draw it over the browser where it stands.
    ASSERT_TRUE(shownInsideItsWindow(browser->itemList()));
    ASSERT_TRUE(browser->filterPopover()->isVisible());
    QImage picture = browser->grab().toImage();
    {
        QPainter painter(&picture);
        BrowserFilterPopover *popover = browser->filterPopover();
        painter.drawPixmap(browser->mapFromGlobal(popover->pos()), popover->grab());
    }
    saveCheckedPicture(picture, QStringLiteral("browser-popover.png"));
    browser->setShowFilterPopover(false);

    // The context picker's list, with the current context's note.
    QComboBox *contexts = browser->contextPicker();
    contexts->showPopup();
    QAbstractItemView *entries = contexts->view();
    ASSERT_TRUE(waitFor([&] { return entries->isVisible(); }, "the context list"));
    saveCheckedScreenshot(entries->window(), QStringLiteral("context-picker.png"));
    contexts->hidePopup();

    QTest::keyClicks(browser->searchField(), QStringLiteral("web"));
    saveCheckedScreenshot(browser.get(), QStringLiteral("browser-search.png"));

    KubeWorkloadDetailView workloadPane(*model.workloadAt(rowNamed(model, QStringLiteral("web"))), &service());
    workloadPane.resize(560, 720);
    workloadPane.show();
    saveCheckedScreenshot(&workloadPane, QStringLiteral("workload-pane.png"));

    // The error row: a cluster that refuses the namespace list.
    {
        server->inject(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"), 403,
                       QJsonObject{{QStringLiteral("kind"), QStringLiteral("Status")}, {QStringLiteral("code"), 403},
                                   {QStringLiteral("message"), QStringLiteral("namespaces is forbidden")}});
        KubernetesService refused;
        KubeBrowserView failed(&refused, settings.get(), &selection);
        failed.resize(320, 400);
        failed.show();
        ASSERT_TRUE(waitFor([&] { return refused.error().has_value(); }, "the namespace error"));
        saveCheckedScreenshot(&failed, QStringLiteral("browser-error.png"));
    }

    KubePod pod;
    for (const KubePod &candidate : service().pods()) {
        if (candidate.name == QStringLiteral("web-5d8f-x2k"))
            pod = candidate;
    }
    KubePodDetailView podPane(pod);
    podPane.resize(560, 480);
    podPane.show();
    saveCheckedScreenshot(&podPane, QStringLiteral("pod-pane.png"));
}
