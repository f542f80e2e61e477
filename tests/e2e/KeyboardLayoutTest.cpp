// VNC carries the characters of the user's own keyboard layout: with the test display switched to
// a German layout, keys typed with xdotool into the VNC canvas reach an X client under the VNC
// server as the keysyms that layout gives them (where the physical US key would be another).

#include "desktop/RDPFramebufferView.h"
#include "e2e/E2eEnvironment.h"
#include "e2e/E2eUi.h"
#include "support/XvncLauncher.h"
#include "vnc/VNCSessionManager.h"
#include "vnc/views/VNCDesktopView.h"

#include <QProcess>

#include <memory>

namespace {

// The test display's keyboard layout for one test, set back to US at its end.
class KeyboardLayout
{
public:
    KeyboardLayout(const XvfbDisplay &display, const QString &layout) : m_display(display)
    {
        m_set = display.runClient(QStringLiteral("setxkbmap"), {layout});
    }
    ~KeyboardLayout() { m_display.runClient(QStringLiteral("setxkbmap"), {QStringLiteral("us")}); }
    bool isSet() const { return m_set; }

private:
    const XvfbDisplay &m_display;
    bool m_set = false;
};

} // namespace

TEST(EndToEnd, VncTypesTheKeysOfTheUsersOwnLayout)
{
    E2eEnvironment *environment = E2eEnvironment::current;
    ASSERT_TRUE(environment);
    const KeyboardLayout german(environment->display, QStringLiteral("de"));
    ASSERT_TRUE(german.isSet()) << "setxkbmap de failed on the test display";
    std::unique_ptr<XvncLauncher> xvnc;
    try {
        xvnc = std::make_unique<XvncLauncher>();
    } catch (const std::exception &error) {
        FAIL() << "Xvnc did not start: " << error.what();
    }
    VNCSessionManager manager;
    manager.connectDirect(QStringLiteral("127.0.0.1"), xvnc->rfbPort());
    ASSERT_TRUE(waitUntil([&] { return manager.state().value == VNCSessionState::Case::connected; },
                          QStringLiteral("the VNC session connected")));
    QProcess *helper = xvnc->startClient(QStringLiteral(TAMBERLYN_RFB_XDRAW), {QStringLiteral("input")});
    ASSERT_TRUE(helper);
    QByteArray seen;
    const auto helperSaw = [&](const QByteArray &line) {
        seen += helper->readAll();
        return seen.contains(line + '\n');
    };
    ASSERT_TRUE(waitUntil([&] { return helperSaw("ready"); }, QStringLiteral("the input helper ready")));

    VNCDesktopView view(&manager);
    view.resize(640, 480);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return view.isActiveWindow(); }, QStringLiteral("the canvas window active")));
    view.setFocus();
    ASSERT_TRUE(waitUntil([&] { return view.canvas()->hasFocus(); }, QStringLiteral("the canvas focused")));

    // On a German keyboard "z" is the key where US has "y", and "@" is AltGr+Q.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"),
                                             QStringLiteral("z@")});
    ASSERT_TRUE(waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, QStringLiteral("xdotool type")));
    EXPECT_TRUE(waitUntil([&] { return helperSaw("key z z") && helperSaw("key at @"); }, QStringLiteral("z and @ typed")))
        << seen.toStdString();
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
                                             QStringLiteral("KP_Enter"), QStringLiteral("Insert"), QStringLiteral("KP_1")});
    ASSERT_TRUE(waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, QStringLiteral("xdotool key")));
    EXPECT_TRUE(waitUntil([&] { return helperSaw("key KP_Enter \r") && helperSaw("key Insert ") && helperSaw("key KP_1 1"); },
                          QStringLiteral("keypad Enter, Insert and keypad 1")))
        << seen.toStdString();
    EXPECT_FALSE(seen.contains("key y y")) << "the US character of the physical key went out";
}
