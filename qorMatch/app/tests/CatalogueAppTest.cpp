// CatalogueAppTest.cpp (qormatch_app tests)
// The catalogue's shell pieces on the offscreen platform: the link dialog, the "Publish Color"
// window, notifications and the secret store without a session bus.

#include "CatalogueTestSupport.h"

#include "DBusNotifier.h"
#include "DeltaColor.h"
#include "LibsecretStore.h"
#include "PublishWindow.h"
#include "QtLinkDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <clocale>
#include <cstdlib>

namespace {

// Fills the running link dialog's field and presses one of its buttons.
void answerLinkDialog(QtLinkDialog& dialog, const QString& text, const QString& button)
{
    // To be called before the dialog opens: the zero timer fires once the dialog's own event loop
    // runs, when dialog() is no longer null. Text and button are captured by value because this
    // function has returned by then. The field is filled before the click, as the click ends the
    // dialog.
    QTimer::singleShot(0, [&dialog, text, button] {
        QDialog* running = dialog.dialog();
        ASSERT_NE(running, nullptr);
        running->findChild<QLineEdit*>("linkField")->setText(text);
        for (QPushButton* candidate : running->findChildren<QPushButton*>())
            if (candidate->text() == button)
                candidate->click();
    });
}

} // namespace

// Runs the real dialog twice, first linking with a pasted link and then unlinking through
// "Cancel".
TEST_F(CatalogueTest, QtLinkDialogLinksWithThePastedLink)
{
    CatalogueServer server;
    QtLinkDialog qtDialog;
    link->setLinkDialog(&qtDialog);
    bool pictureShown = false;
    // Queued ahead of the answering timer, so the picture and the placeholder are looked at while
    // the dialog is still open.
    QTimer::singleShot(0, [&] {
        for (QLabel* label : qtDialog.dialog()->findChildren<QLabel*>())
            pictureShown = pictureShown || !label->pixmap().isNull();
        EXPECT_EQ(qtDialog.dialog()->findChild<QLineEdit*>("linkField")->placeholderText(),
                  "URL link");
    });
    answerLinkDialog(qtDialog, QString::fromStdString(server.link()), "Link");
    // Blocks while the dialog is open; the two timers queued above act during this call.
    EXPECT_TRUE(link->remoteLogin(nullptr));
    EXPECT_TRUE(pictureShown);
    EXPECT_TRUE(link->isRegistered());
    EXPECT_FALSE(link->isLinkAlertShowing());

    // "Cancel" with a text unlinks.
    answerLinkDialog(qtDialog, "something", "Cancel");
    link->askForRegisterURL(nullptr);
    EXPECT_FALSE(link->isRegistered());
    // qtDialog is local to this test, so the fixture's own dialog is put back before it is
    // destroyed.
    link->setLinkDialog(&dialog);
}

TEST_F(CatalogueTest, PublishWindowShowsLibrariesAndSimilarColours)
{
    CatalogueServer server;
    // The routes are set before the window is built, because the similar colours are already in
    // its table right after construction.
    server.routes["/ra/ColorLibraryItemSimilar.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {},
                             "[{\"colorLibraryItem\":{\"CIEL\":51,\"CIEa\":-9,\"CIEb\":19,"
                             "\"colorLibraryID\":13,\"colorName\":\"Near\"}}]"};
    };
    server.routes["/ra/ColorLibraryItem.json"] = [](const ReceivedRequest& r) {
        return ScriptedReply{200, {}, "{\"colorName\":\"" + r.form("colorName")
                                          + "\",\"colorLibraryID\":\"13\"}"};
    };
    linkTo(server);
    DeltaColorRef color = DeltaColor::create();
    color->setName("Blue");
    // Components are normalised: 0.5 stands for L 50, and for a and b it stands for 0.5 * 255 -
    // 128 = -0.5.
    color->setRefL(0.5f);
    color->setRefA(0.5f);
    color->setRefB(0.5f);

    PublishWindow window(color);
    EXPECT_EQ(window.windowTitle(), "Publish Color");
    EXPECT_EQ(window.libraries()->count(), 2);
    ASSERT_EQ(window.foundTable()->rowCount(), 1);
    EXPECT_EQ(window.foundTable()->item(0, 1)->text(), "Near");
    // The reply carries only the library's number, 13; the table shows the name of that library
    // instead.
    EXPECT_EQ(window.foundTable()->item(0, 2)->text(), "Other");
    EXPECT_EQ(window.foundTable()->item(0, 0)->text().size(), 47);

    // Index 1 is the library numbered 13. Selecting it stores the number in the settings, and the
    // publish request below has to carry the same one.
    window.libraries()->setCurrentIndex(1);
    EXPECT_EQ(defaults.integerForKey("lastSelectedColorLibraryID"), 13);
    window.findChild<QPushButton*>("publish")->click();
    ASSERT_FALSE(alerts.shown.empty());
    EXPECT_EQ(alerts.shown.back().title, "Publish Ok");
    EXPECT_EQ(alerts.shown.back().text, "Color Blue has been published correctly into Other's library.");
    EXPECT_EQ(server.requestsTo("/ra/ColorLibraryItem.json").at(0).form("colorLibraryID"), "13");

    // Logging out from the window forgets the link and empties the list.
    window.findChild<QPushButton*>("login")->click();
    EXPECT_FALSE(link->isRegistered());
    EXPECT_EQ(window.foundTable()->rowCount(), 0);
    EXPECT_EQ(window.findChild<QPushButton*>("login")->text(), "Log In");
}

// With no bus to reach, a notification goes to the status callback and the log, and secrets go to
// memory.
TEST_F(CatalogueTest, WithoutASessionBusNotificationsAndSecretsStayLocal)
{
    DBusNotifier dbus;
    std::string status;
    dbus.setStatus([&status](const std::string& text) { status = text; });
    dbus.notify("Connection Error", "offline (-1004)");
    EXPECT_EQ(status, "Connection Error: offline (-1004)");
    EXPECT_TRUE(logger.contains("Notification: Connection Error: offline (-1004)"));

    // Emptied so that the count at the end covers the secret store alone, without the
    // notification's line.
    logger.lines.clear();
    LibsecretStore store;
    EXPECT_TRUE(store.storeSecret("https://a.example", "tok-1"));
    EXPECT_TRUE(store.usesMemory());
    EXPECT_EQ(store.secret("https://a.example"), "tok-1");
    // An address without a secret gives an empty value, and so does one whose secret was removed.
    EXPECT_FALSE(store.secret("https://b.example"));
    EXPECT_TRUE(store.removeSecret("https://a.example"));
    EXPECT_FALSE(store.secret("https://a.example"));
    ASSERT_EQ(logger.lines.size(), 1u);      // one warning for the run
    EXPECT_NE(logger.lines[0].find("kept for this run only"), std::string::npos);
    // The warning may say that secrets are not kept, but the secret itself must not appear in the
    // log.
    EXPECT_EQ(logger.lines[0].find("tok-1"), std::string::npos);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Notifications and secrets are checked without a session bus; the keyring test has one.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Set before the application object, which picks its platform when constructed. A platform
    // chosen from outside is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // On Unix QApplication takes the locale from the environment, so the numeric part is reset
    // after it; otherwise a decimal comma could upset the reading and writing of numbers.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
