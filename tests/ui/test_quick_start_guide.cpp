// The first-use coach marks: the progress key and its storage (also failing), the steps' buttons, the ringed control
// that moves on and opens the drivers' list, a hidden target, the arrow's start, the veil as a golden image, and the
// guide's modality for keyboard and mouse while it follows resizes and language changes.

#include "platform/memory_secure_storage.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/shell/shell_menu_quick_start.h"
#include "quorvane/ui/quick_start_guide.h"
#include "support/source_paths.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <stdexcept>

using namespace quorvane;
using namespace quorvane::test;

namespace {

class FailingStorage : public SecureStorage
{
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw std::runtime_error("keychain locked");
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, std::optional<QString>) override
    {
        throw std::runtime_error("keychain locked");
        co_return;
    }
    QCoro::Task<> remove(QString) override { co_return; }
    QCoro::Task<QStringList> keys() override { co_return QStringList(); }
};

// A window with a header button (the drivers' button) and a page that the guide's step 1 replaces with a list
// whose top button is the create button.
struct GuideFixture
{
    GuideFixture()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        auto *home = new QWidget;
        auto *column = new QVBoxLayout(home);
        header = new QToolButton;
        header->setObjectName(QStringLiteral("driversKey"));
        header->setFixedSize(40, 40);
        column->addWidget(header, 0, Qt::AlignRight | Qt::AlignTop);
        body = new QVBoxLayout;
        column->addLayout(body, 1);
        navigator->setRoot(home);
        // A shortcut of the screen beneath.
        auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F5), home);
        QObject::connect(shortcut, &QShortcut::activated, [this]() { ++shortcuts; });
        auto *below = new QPushButton(QStringLiteral("below"));
        below->setObjectName(QStringLiteral("belowButton"));
        body->addWidget(below);
        navigator->host()->resize(800, 600);
        navigator->host()->show();
        QVERIFY(QTest::qWaitForWindowExposed(navigator->host()));
        navigator->host()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(navigator->host()));
    }
    ~GuideFixture() { delete navigator->host(); }

    std::function<void()> openDrivers()
    {
        return [this]() {
            ++opened;
            create = new QPushButton(QStringLiteral("Crear"));
            create->setObjectName(QStringLiteral("createKey"));
            QObject::connect(create, &QPushButton::clicked, [this]() { ++createClicks; });
            body->insertWidget(0, create);
        };
    }

    QuickStartGuide *guide(const QString &code = QStringLiteral("DEMO01"))
    {
        result.emplace(QuickStartGuide::showOver(navigator->host()->findChild<QWidget *>("belowButton"), code,
            QStringLiteral("createKey"), openDrivers(), QStringLiteral("driversKey")));
        return navigator->host()->findChild<QuickStartGuide *>();
    }

    Navigator *navigator = new Navigator;
    QToolButton *header = nullptr;
    QVBoxLayout *body = nullptr;
    QPushButton *create = nullptr;
    int opened = 0;
    int createClicks = 0;
    int shortcuts = 0;
    std::optional<QCoro::Task<bool>> result;
};

QImage shade(std::optional<QRectF> target)
{
    QImage image(120, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    GuideShade { target }.paint(painter, QSizeF(image.size()));
    GuideArrow { target ? QPointF(target->center().x(), target->bottom() + 8) : QPointF() }.paint(
        painter, QSizeF(image.size()));
    return image;
}

} // namespace

class TestQuickStartGuide : public QObject
{
    Q_OBJECT

private slots:
    void progressKeyAndStorage()
    {
        QCOMPARE(QuickStartProgress::storageKey("5", "46"), QStringLiteral("quorvane_quick_start_v1:5:46"));
        // Encoded parts: no two pairs of ids share a key.
        QCOMPARE(QuickStartProgress::storageKey("a:b", "c"), QStringLiteral("quorvane_quick_start_v1:a%3Ab:c"));
        QVERIFY(QuickStartProgress::storageKey("a:b", "c") != QuickStartProgress::storageKey("a", "b:c"));

        auto memory = std::make_shared<MemorySecureStorage>();
        SecureStorage::setInstance(memory);
        run(memory->write(QuickStartProgress::storageKey("1", "2"), QStringLiteral("yes")));
        QVERIFY(!run(QuickStartProgress::completed("1", "2")));
        run(memory->write(QuickStartProgress::storageKey("1", "2"), QStringLiteral("done")));
        QVERIFY(run(QuickStartProgress::completed("1", "2")));

        // A keychain that fails: not completed on reading; completing still holds for this run.
        SecureStorage::setInstance(std::make_shared<FailingStorage>());
        QVERIFY(!run(QuickStartProgress::completed("9", "9")));
        run(QuickStartProgress::complete("9", "9"));
        QVERIFY(run(QuickStartProgress::completed("9", "9")));
        QVERIFY(!run(QuickStartProgress::completed("9", "8")));
        SecureStorage::setInstance(std::make_shared<MemorySecureStorage>());
    }

    // Step 1 rings the header button; a press on it moves on without reaching it, opens the list, and step 2 rings
    // the list's create button after one frame. "Anterior" is absent on step 1, "He entendido" ends step 5.
    void walkingThroughTheSteps()
    {
        GuideFixture fx;
        QuickStartGuide *guide = fx.guide();
        QVERIFY(guide && guide->isVisible());
        QCOMPARE(guide->accessibleName(), QStringLiteral("Guía de inicio"));
        QCOMPARE(guide->step(), 0);
        QVERIFY(!guide->previousButton()->isVisible());
        QCOMPARE(guide->nextButton()->text(), QStringLiteral("Siguiente"));
        QCOMPARE(guide->findChild<QLabel *>("quickStartStep")->text(), QStringLiteral("Paso 1 de 5"));
        const std::optional<QRectF> header = guide->target();
        QVERIFY(header);
        QCOMPARE(header->size(), QSizeF(40, 40));
        QCOMPARE(header->topLeft(), QPointF(guide->mapFromGlobal(fx.header->mapToGlobal(QPoint(0, 0)))));

        QTest::mouseClick(guide, Qt::LeftButton, {}, header->center().toPoint());
        QVERIFY(guide->advancing());
        QCOMPARE(fx.opened, 1);
        QCOMPARE(guide->step(), 0);
        QTRY_COMPARE(guide->step(), 1);
        QVERIFY(!guide->advancing());
        const std::optional<QRectF> create = guide->target();
        QVERIFY(create);
        QCOMPARE(create->topLeft(), QPointF(guide->mapFromGlobal(fx.create->mapToGlobal(QPoint(0, 0)))));
        // The press on the ringed create button moves on; the button itself never gets it.
        QTest::mouseClick(guide, Qt::LeftButton, {}, create->center().toPoint());
        QTRY_COMPARE(guide->step(), 2);
        QCOMPARE(fx.createClicks, 0);
        QCOMPARE(fx.opened, 1);
        QVERIFY(!guide->target());
        QVERIFY(guide->previousButton()->isVisible());

        guide->nextButton()->click();
        QTRY_COMPARE(guide->step(), 3);
        QVERIFY(guide->findChild<QLabel *>("quickStartCompanyCode")->isVisible());
        QCOMPARE(guide->findChild<QLabel *>("quickStartCompanyCode")->text(), QStringLiteral("DEMO01"));
        guide->previousButton()->click();
        QCOMPARE(guide->step(), 2);
        guide->nextButton()->click();
        QTRY_COMPARE(guide->step(), 3);
        guide->nextButton()->click();
        QTRY_COMPARE(guide->step(), 4);
        QCOMPARE(guide->nextButton()->text(), QStringLiteral("He entendido"));
        QVERIFY(
            guide->findChild<QLabel *>("quickStartBody")->text().contains(QStringLiteral("pulsar Iniciar jornada")));
        guide->nextButton()->click();
        QTRY_VERIFY(fx.result->isReady());
        QVERIFY(run(std::move(*fx.result)));
    }

    // Step 2's control hidden: veil and card only, and "Siguiente" still works; no company code, no code block.
    void hiddenTarget()
    {
        GuideFixture fx;
        QuickStartGuide *guide = fx.guide(QString());
        guide->nextButton()->click();
        QTRY_COMPARE(guide->step(), 1);
        QVERIFY(guide->target());
        fx.create->hide();
        QVERIFY(!guide->target());
        QTest::mouseClick(guide, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(guide->step(), 1);
        guide->nextButton()->click();
        guide->nextButton()->click();
        QTRY_COMPARE(guide->step(), 3);
        QVERIFY(!guide->findChild<QLabel *>("quickStartCompanyCode")->isVisible());
        guide->finish({});
        QTRY_VERIFY(fx.result->isReady());
        QVERIFY(!run(std::move(*fx.result)));
    }

    void arrowStart()
    {
        const QSizeF area(800, 600);
        // A target at the top: the arrow starts at half the width and 0.52 of the height.
        QCOMPARE(GuideArrow { QPointF(700, 58) }.start(area), QPointF(400, 0.52 * 600));
        // Below 0.52 of the height: it starts 55 below the tip.
        QCOMPARE(GuideArrow { QPointF(100, 400) }.start(area), QPointF(400, 455));
        QVERIFY(GuideArrow { QPointF(1, 1) }.shouldRepaint(GuideArrow { QPointF(1, 2) }));
        QVERIFY(!GuideShade { QRectF(1, 1, 2, 2) }.shouldRepaint(GuideShade { QRectF(1, 1, 2, 2) }));
        QVERIFY(GuideShade {}.shouldRepaint(GuideShade { QRectF(1, 1, 2, 2) }));
    }

    // The veil with its hole and the arrow, against the golden image (per-channel tolerance for antialiasing).
    void shadeGolden()
    {
        const QImage image = shade(QRectF(80, 10, 24, 16));
        const QString path = testDataPath(QStringLiteral("ui/guide_shade.png"));
        if (qEnvironmentVariableIsSet("QUORVANE_UPDATE_GOLDEN"))
            image.save(path);
        const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(golden.size(), image.size());
        int off = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb a = image.pixel(x, y), b = golden.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8
                    || std::abs(qBlue(a) - qBlue(b)) > 8)
                    ++off;
            }
        }
        QCOMPARE(off, 0);
        // Veiled outside, clear inside the hole.
        QCOMPARE(qRed(image.pixel(5, 80)), 0x4C);
        QCOMPARE(image.pixel(92, 18), qRgb(255, 255, 255));
    }

    // Modal: Tab stays in the card, Esc and the mouse's back button do nothing, a shortcut beneath does not fire and
    // a press beside the target reaches nothing; the guide follows resizes and the interface language.
    void modalAndFollowing()
    {
        GuideFixture fx;
        QuickStartGuide *guide = fx.guide();
        guide->nextButton()->click();
        QTRY_COMPARE(guide->step(), 1);
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(guide->isAncestorOf(QApplication::focusWidget()));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        QTest::mouseClick(guide, Qt::BackButton, {}, QPoint(5, 5));
        QCoreApplication::processEvents();
        QVERIFY(guide->isVisible() && !guide->isClosed());
        QCOMPARE(fx.shortcuts, 0);
        QCOMPARE(guide->step(), 1);
        // The screen beneath taking the focus gives it back to the guide.
        fx.create->setFocus();
        QTRY_VERIFY(guide->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(guide->isAncestorOf(QApplication::focusWidget()));

        fx.navigator->host()->resize(1000, 700);
        QTRY_COMPARE(guide->size(), QSize(1000, 700));
        QTRY_COMPARE(guide->target()->topLeft(), QPointF(guide->mapFromGlobal(fx.create->mapToGlobal(QPoint(0, 0)))));
        QVERIFY(guide->card()->width() <= 480);
        QVERIFY(guide->card()->maximumHeight() <= int(700 * 0.65));

        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        QCOMPARE(guide->findChild<QLabel *>("quickStartTitle")->text(), QStringLiteral("Create the driver"));
        QCOMPARE(guide->previousButton()->text(), QStringLiteral("Previous"));
        QCOMPARE(guide->accessibleName(), quorvane::tr("Guía de inicio"));
        QVERIFY(guide->accessibleName() != QStringLiteral("Guía de inicio"));
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        QCOMPARE(guide->findChild<QLabel *>("quickStartTitle")->text(), QStringLiteral("Crea el conductor"));
        guide->finish({});
    }
};

QTEST_MAIN(TestQuickStartGuide)
#include "test_quick_start_guide.moc"
