#pragma once

#include <QString>
#include <QWidget>

// The content of the About window: icon, name, version and build, what the application does,
// four feature lines and the rights notice. 380 pixels wide, as high as its content. No actions.
class AboutView : public QWidget
{
    Q_OBJECT

public:
    // `appVersion` and `buildNumber` default to the values the build recorded ("-" when absent).
    explicit AboutView(QWidget *parent = nullptr);
    AboutView(const QString &appVersion, const QString &buildNumber, QWidget *parent = nullptr);

    QString appVersion() const { return m_appVersion; }
    QString buildNumber() const { return m_buildNumber; }

    // The version line: "Version <version> (<build>)".
    QString versionText() const;

    // The build's own values: the project version and the git short hash at configure time.
    static QString buildAppVersion();
    static QString buildBuildNumber();

private:
    QWidget *header();
    QWidget *featureList();
    QWidget *featureRow(const QString &icon, const QString &text);
    QWidget *footer();

    QString m_appVersion;
    QString m_buildNumber;
};
