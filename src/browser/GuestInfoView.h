#pragma once

#include "browser/VMPanelRules.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

// The guest-information column of the virtual-machine panel: the heading "Guest Info", then the
// System, Network, Filesystems and Users sections and the error text, each under its rule.
// setContent() rebuilds only the sections whose content changed.
class GuestInfoView : public QWidget
{
    Q_OBJECT

public:
    explicit GuestInfoView(QWidget *parent = nullptr);

    const VMPanelRules::GuestInfoContent &content() const { return m_content; }
    void setContent(const VMPanelRules::GuestInfoContent &content);
    // Rebuilds every section, changed or not.
    void rebuild(const VMPanelRules::GuestInfoContent &content);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *makeSelectable(QLabel *label);
    enum Section { system, network, fileSystems, users, sectionCount };
    void rebuildSection(Section section);

    VMPanelRules::GuestInfoContent m_content;
    QWidget *m_sections[sectionCount] = {};
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_error = nullptr;
};
