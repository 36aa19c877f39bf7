// ViewsTest.cpp (qormatch_app tests)
// The spectrum and statistics views drawn into images offscreen, checked by a few pixels.

#include "AppController.h"
#include "LinkForwarder.h"
#include "QtTestEnvironment.h"
#include "SpectralView.h"
#include "StatisticsView.h"

#include "ModelTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Draws a view's graph into an image of w × h with the y axis pointing up, as the views do.
template <class View>
QImage render(const View& view, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter painter(&image);
    painter.translate(0, h);
    painter.scale(1, -1);
    view.drawGraphInRect(painter, QRectF(0, 0, w, h));
    return image;
}

// The pixel at x and a height measured upwards from the bottom.
QRgb at(const QImage& image, int x, int up)
{
    return image.pixel(x, image.height() - 1 - up);
}

DeltaColorRef withDelta(double delta)
{
    DeltaColorRef r = DeltaColor::create();
    r->setRefL(0.5f), r->setRefA(float(128.0 / 255)), r->setRefB(float(128.0 / 255));
    r->setMeasuredL(float((50 + delta) / 100));
    r->setMeasuredA(float(128.0 / 255)), r->setMeasuredB(float(128.0 / 255));
    return r;
}

using ViewsTest = ModelTest;

} // namespace

TEST_F(ViewsTest, SpectrumKeepsTheLastReadingAsTheOldCurve)
{
    SpectralView view;
    EXPECT_EQ(view.numberOfBands(), 36);
    const std::vector<float> first(36, 0.8f), second(36, 0.3f);
    view.setColorSpectrum(first.data(), 36);
    view.setColorSpectrum(second.data(), 36);
    EXPECT_EQ(view.oldSpectrum()[5], 0.8f);
    EXPECT_EQ(view.colorSpectrum()[5], 0.3f);

    // h 116: a value v is drawn at (v·116 + 16)·100/116 above the bottom.
    const QImage image = render(view, 360, 116);
    const int black = int((0.8 * 116 + 16) * 100 / 116), white = int((0.3 * 116 + 16) * 100 / 116);
    auto near = [&](int up, QRgb colour) {
        for (int d = -1; d <= 1; ++d)
            if (at(image, 100, up + d) == colour)
                return true;
        return false;
    };
    EXPECT_TRUE(near(black, qRgb(0, 0, 0)));
    EXPECT_TRUE(near(white, qRgb(255, 255, 255)));
    EXPECT_EQ(at(image, 100, 60), QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3).rgb());
    // The spectrum strip: green-ish near 530 nm, red-ish near 650 nm.
    const QColor green(at(image, 155, 8)), red(at(image, 275, 8));
    EXPECT_GT(green.green(), green.red());
    EXPECT_GT(red.red(), red.blue());

    // The 81 values of a sample: its first 36 bands.
    std::vector<float> sample(81);
    for (size_t i = 0; i < sample.size(); ++i)
        sample[i] = float(i) / 100;
    view.setColorSpectrum(sample.data(), 81);
    EXPECT_EQ(view.numberOfBands(), 36);
    EXPECT_EQ(view.colorSpectrum()[35], 0.35f);
}

TEST_F(ViewsTest, SpectrumOfARecord)
{
    SpectralView view;
    DeltaColorRef record = DeltaColor::create();
    record->setMeasuredSpectrum(std::vector<float>(36, 0.5f));
    record->setRefSpectrum(std::vector<float>(36, 0.25f));
    view.setMultipleSelection({record});
    EXPECT_EQ(view.deltaColor(), record);
    EXPECT_EQ(view.multipleSelection(), DeltaColorList{record});
    EXPECT_EQ(view.colorSpectrum()[0], 0.5f);
    EXPECT_EQ(view.oldSpectrum()[0], 0.25f);

    DeltaColorRef empty = DeltaColor::create();
    empty->setMeasuredSpectrum(std::vector<float>());
    empty->setRefSpectrum(std::vector<float>());
    view.setMultipleSelection({});
    EXPECT_EQ(view.deltaColor(), record);
    view.setDeltaColor(empty);
    EXPECT_EQ(view.numberOfBands(), 0);
    render(view, 100, 50);      // nothing but the background and the strip
}

TEST_F(ViewsTest, HistogramMarkersAndHeights)
{
    StatisticsView view;
    view.setItems({});
    QImage image = render(view, 800, 200);
    EXPECT_EQ(at(image, 100, 100), qRgb(0, 255, 0));
    EXPECT_EQ(at(image, 401, 100), qRgb(255, 0, 0));
    EXPECT_EQ(at(image, 50, 100), qRgb(0, 0, 0));

    // Three records in class 20 (ΔE 2.05) reach the full height; one in class 30 a third.
    // Each class is one vertex of the outline, so a lone class is a spike at its x.
    view.setItems({withDelta(2.05), withDelta(2.05), withDelta(2.05), withDelta(3.05)});
    EXPECT_EQ(view.itemsCount()[20], 3.0f);
    image = render(view, 800, 200);
    const QRgb purple = QColor::fromRgbF(0.5, 0, 0.5).rgb();
    EXPECT_EQ(at(image, 200, 175), purple);
    EXPECT_EQ(at(image, 205, 175), qRgb(0, 0, 0));
    EXPECT_EQ(at(image, 300, 40), purple);
    EXPECT_EQ(at(image, 300, 120), qRgb(0, 0, 0));
}

TEST(ReferencesMenu, CommandsTitlesAndUndo)
{
    QString error;
    std::unique_ptr<AppController> app = AppController::start({}, error);
    ASSERT_TRUE(app) << error.toStdString();
    qorMatchDocument& document = *app->documents().documents().front();
    auto trigger = [&](const char* name) {
        QAction* action = app->action(&document, name);
        ASSERT_TRUE(action) << name;
        action->trigger();
    };
    auto menuOf = [&](const char* name) {
        QMenu* menu = qobject_cast<QMenu*>(app->action(&document, name)->parent());
        emit menu->aboutToShow();
        return menu;
    };

    trigger("defaultMeasurements");
    EXPECT_EQ(document.references().size(), 11u);
    trigger("removeAll");
    EXPECT_TRUE(document.references().empty());
    trigger("undo");
    EXPECT_EQ(document.references().size(), 11u);
    trigger("colorCheckerCalculatorMeasurements");
    EXPECT_EQ(document.references().size(), 24u);

    // The overwrite item is titled with what it will do: "Insert References" while on.
    struct Row { const char* name; const char* title; bool checked; };
    menuOf("toggleOverwrite");
    for (const Row& row : {Row{"toggleOverwrite", "Overwrite References", false},
                           Row{"togleImportOnlyTheBest", "Ovewrite Mode", false}}) {
        EXPECT_EQ(app->action(&document, row.name)->text().toStdString(), row.title);
        EXPECT_EQ(app->action(&document, row.name)->isChecked(), row.checked);
    }
    trigger("toggleOverwrite");
    trigger("togleImportOnlyTheBest");
    menuOf("toggleOverwrite");
    for (const Row& row : {Row{"toggleOverwrite", "Insert References", false},
                           Row{"togleImportOnlyTheBest", "Improve Mode", true}}) {
        EXPECT_EQ(app->action(&document, row.name)->text().toStdString(), row.title);
        EXPECT_EQ(app->action(&document, row.name)->isChecked(), row.checked);
    }

    QGuiApplication::clipboard()->setText(QString::fromUtf8("50\x02\t20\x02\t-10\r\n"));
    trigger("pasteColor");
    ASSERT_TRUE(document.measurements());
    EXPECT_EQ(document.measurements()->back()->refL(), 50.0f);
    app->terminate();
}

// The socket's folder is made private when missing; one that others can reach, or that
// belongs to someone else, gives no socket: nothing listens and nothing is forwarded.
TEST(LinkForwarderFolder, OnlyAPrivateFolderOfTheUserHoldsTheSocket)
{
    QTemporaryDir base;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    struct Case { const char* name; mode_t mode; bool other; bool listens; };
    const Case cases[] = {{"missing", 0, false, true},
                          {"shared", 0755, false, false},
                          {"group", 0770, false, false},
                          {"foreign", 0700, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = base.path() + "/" + c.name;
        const QByteArray name = folder.toLocal8Bit();
        if (c.mode) {
            ASSERT_EQ(mkdir(name.constData(), 0700), 0);
            ASSERT_EQ(chmod(name.constData(), c.mode), 0);
        }
        // Only root can hand a folder to another user.
        if (c.other && (getuid() != 0 || chown(name.constData(), 65534, 65534) != 0))
            continue;
        qputenv("XDG_RUNTIME_DIR", name);
        LinkForwarder server([](const QString&) {});
        EXPECT_EQ(server.isListening(), c.listens);
        EXPECT_EQ(LinkForwarder::socketPath().isEmpty(), !c.listens);
        struct stat st {};
        ASSERT_EQ(stat(name.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode ? c.mode : 0700u);
        EXPECT_EQ(access((name + "/qormatch.sock").constData(), F_OK) == 0, c.listens);
        if (!c.listens)
            EXPECT_FALSE(LinkForwarder::forward({"qormatch://registerDevice=x"}));
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QtTestEnvironment::Options options;
    options.cNumbers = false;
    testing::AddGlobalTestEnvironment(new QtTestEnvironment("qormatch_views_tests", options));
    return RUN_ALL_TESTS();
}
