/*
 * Builds the interface's shared widgets, layouts and theme helpers one by one and checks them
 * through their geometry, visibility, text or grabbed pixels. Qt Test calls each private slot as a
 * test, and a slot with a _data partner once per row. The spacing cases are plain strings: make()
 * turns such a string into widgets and describe() turns the list returned by spaced() back into
 * the same notation. The interface language and the application's theme are state shared by the
 * tests: cleanup() puts the language back, while a theme set with AppTheme::apply() stays for the
 * tests that follow.
 */
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/messaging/messaging_parts.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/flow_layout.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/lazy_section_list.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/popup_menu_button.h"
#include "quorvane/ui/quorvane_brand.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/soft_card.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

using namespace quorvane;

namespace {
// A compact description of a spaced() result: "T" a text, "S<h>" a spacer box of height h, "W<w>"
// a spacer with only a width.
QString describe(const QList<QWidget *> &widgets)
{
    QStringList parts;
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<SpacerBox *>(widget)) {
            // Tests whether a height is present, not its value, so a box of height 0 reads "S0"
            // and does not fall into the width branch.
            if (box->boxHeight())
                parts << QStringLiteral("S%1").arg(*box->boxHeight());
            else
                parts << QStringLiteral("W%1").arg(box->boxWidth().value_or(0));
        } else {
            parts << QStringLiteral("T");
        }
    }
    return parts.join(QLatin1Char(' '));
}

// Builds the widgets in the order of the tokens: "T S8 W10" gives a label, a box with only a
// height of 8 and a box with only a width of 10. A token starting with neither S nor W becomes a
// label, and a number that does not parse becomes 0.
QList<QWidget *> make(const QString &spec, QObject *owner)
{
    QList<QWidget *> widgets;
    // Skipping empty parts makes an empty spec give an empty list; otherwise the split would yield
    // one empty token, and so a label.
    for (const QString &token : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QWidget *widget = nullptr;
        if (token.startsWith(QLatin1Char('S')))
            widget = new SpacerBox(std::nullopt, token.mid(1).toInt());
        else if (token.startsWith(QLatin1Char('W')))
            widget = new SpacerBox(token.mid(1).toInt(), std::nullopt);
        else
            widget = new QLabel(QStringLiteral("text"));
        // The parent deletes the widgets at the end of the test. An owner that is null or no
        // widget leaves them without a parent.
        widget->setParent(qobject_cast<QWidget *>(owner));
        widgets << widget;
    }
    return widgets;
}
} // namespace

// A failed QVERIFY or QCOMPARE returns from its slot at once, so later lines may rely on the
// checks before them. Widgets on the stack delete their children when the slot ends, also after
// such an early return.
class TestSharedParts : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test and every data row, failed ones included. Without it, a test that
    // switches to English would leave the following ones reading translated labels.
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void spacedInsertsGaps_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Gaps of 14 go between neighbours only: three texts get two, with none before the first
        // or after the last.
        QTest::newRow("three texts") << "T T T"
                                     << "T S14 T S14 T";
        QTest::newRow("spacer of height 8 separates on its own") << "T S8 T"
                                                                 << "T S8 T";
        QTest::newRow("spacer of height 0 is an ordinary child") << "T S0 T"
                                                                 << "T S14 S0 S14 T";
        QTest::newRow("width-only box is an ordinary child") << "T W10 T"
                                                             << "T S14 W10 S14 T";
        QTest::newRow("single") << "T"
                                << "T";
        QTest::newRow("empty") << ""
                               << "";
    }
    void spacedInsertsGaps()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QWidget owner;
        // The result holds the widgets of make() plus the gap boxes that spaced() created.
        const QList<QWidget *> result = spaced(make(input, &owner));
        QCOMPARE(describe(result), expected);
        // The added gap boxes did not come from make(), so they are handed to the owner here to be
        // deleted with it.
        for (QWidget *widget : result)
            widget->setParent(&owner);
    }

    void lazyListCountsHeadersItemsAndFooters()
    {
        // Two headers, no items and one footer make 2 + 0 + 1 = 3 entries. The builder returns a
        // label, so an item built by mistake would also raise the count of visible labels.
        LazySectionList list({ new QLabel(QStringLiteral("h1")), new QLabel(QStringLiteral("h2")) }, 0,
            [](int) { return new QLabel; }, { new QLabel(QStringLiteral("f")) });
        list.resize(400, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCOMPARE(list.entryCount(), 3);
        const auto labels = list.widget()->findChildren<QLabel *>();
        int visible = 0;
        for (QLabel *label : labels)
            visible += label->isVisible() ? 1 : 0;
        QCOMPARE(visible, 3);
    }

    void lazyListBuildsItemsAsTheyComeIntoView()
    {
        QList<int> built;
        auto *footer = new QLabel(QStringLiteral("end"));
        LazySectionList list({}, 1000,
            [&built](int index) {
                built << index;
                auto *label = new QLabel(QString::number(index));
                // With rows of 40 in a window 400 high, about ten fit in view. The limit of 100
                // below leaves room for building ahead, yet stays far from the 1000 items.
                label->setFixedHeight(40);
                return label;
            },
            { footer });
        list.resize(400, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const int firstBatch = list.builtItemCount();
        QVERIFY(firstBatch > 0);
        QVERIFY2(firstBatch < 100, qPrintable(QString::number(firstBatch)));
        // A widget merely scrolled out of sight still counts as visible in Qt, so this asks for
        // more: the footer has not been shown at all yet.
        QVERIFY(!footer->isVisible());
        // Items are built in order, each once.
        for (int i = 0; i < built.size(); ++i)
            QCOMPARE(built[i], i);

        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
        // Retried while events run, since the items may be built only after the scroll call has
        // returned.
        QTRY_VERIFY(list.builtItemCount() > firstBatch);
    }

    void gradientButtonWrapsLongLabels()
    {
        GradientButton shortButton(QStringLiteral("Entrar"));
        GradientButton longButton(
            QStringLiteral("Un texto de botón muy largo que no cabe en una sola línea y tiene que partirse en varias"));
        QCOMPARE(shortButton.heightForWidth(200), GradientButton::minimumHeight);
        QVERIFY(longButton.heightForWidth(200) > GradientButton::minimumHeight);
        // The same label and width as the short button; only the last argument differs, and it
        // lowers the height to the compact minimum.
        GradientButton compact(QStringLiteral("Entrar"), {}, {}, true);
        QCOMPARE(compact.heightForWidth(200), GradientButton::compactMinimumHeight);
    }

    void gradientButtonRunsItsActionAndFollowsTheLanguage()
    {
        int runs = 0;
        GradientButton button(QStringLiteral("Cerrar"), [&runs] { ++runs; });
        // Without a position, mouseClick() presses the widget's centre, so the button is given a
        // size although it is never shown.
        button.resize(200, 56);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 1);
        QCOMPARE(button.labelText(), QStringLiteral("Cerrar"));
        // The language changes while the button exists: its label has to follow without the button
        // being made again.
        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        QCOMPARE(button.labelText(), UiStrings::lookup(QStringLiteral("en"), QStringLiteral("Cerrar")));
        // The comparison above would also hold if lookup() gave the Spanish key back; this makes
        // sure that a translation is shown.
        QVERIFY(button.labelText() != QStringLiteral("Cerrar"));

        GradientButton inert(QStringLiteral("Cerrar"));
        inert.resize(200, 56);
        QTest::mouseClick(&inert, Qt::LeftButton); // no action: nothing happens
        QVERIFY(!inert.hasAction());
    }

    void brandScalesDownNeverUp()
    {
        const qreal natural = QuorvaneBrand::naturalWidth(44);
        // Twice the natural width would allow a scale of 2, but the result stops at 1. Half the
        // width gives 0.5, compared with a tolerance because of rounding.
        QCOMPARE(QuorvaneBrand::fitScale(natural * 2, 44), 1.0);
        QVERIFY(qAbs(QuorvaneBrand::fitScale(natural / 2, 44) - 0.5) < 1e-9);
        QuorvaneBrand brand(210, 44);
        QCOMPARE(brand.size(), QSize(210, 44));
        QCOMPARE(brand.accessibleName(), QStringLiteral("Quorvane"));
    }

    void popupMenuOpensWithoutBlockingTheClick()
    {
        // A click returns at once with the menu open (a modal popup would only return once the menu closed), and a
        // second click while it is open does not stack another one.
        QWidget window;
        auto *button = new QToolButton(&window);
        auto *menu = new QMenu;
        int chosen = 0;
        menu->addAction(QStringLiteral("a"), [&chosen]() { ++chosen; });
        // The menu is made without a parent. Attaching it makes it the button's child, as checked
        // below, so it is deleted with the button.
        attachPopupMenu(button, menu);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->click();
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->parent(), button);
        // click() acts on the button directly and sends no mouse event, so the open popup cannot
        // catch this second press before the button sees it.
        button->click();
        QVERIFY(menu->isVisible());
        menu->actions().first()->trigger();
        QCOMPARE(chosen, 1);
        menu->hide();
    }

    // A form column fills the width it is given up to its maximum and stays centred beyond it.
    void formColumnFillsTheWidthUpToItsMaximum_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("expectedWidth");
        QTest::newRow("narrow window: the whole width") << 400 << 400;
        QTest::newRow("wide window: the maximum") << 1140 << 720;
    }
    void formColumnFillsTheWidthUpToItsMaximum()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, expectedWidth);
        // Short texts: the column must not shrink to what its children ask for.
        FormLayout form({ new QLabel(QStringLiteral("a")), new QLabel(QStringLiteral("b")) });
        form.resize(windowWidth, 500);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The limit is the viewport's width, not the window's, since a frame or scroll bar may
        // take part of it.
        const int available = form.viewport()->width();
        QTRY_COMPARE(form.column()->width(), qMin(expectedWidth, available));
        const QRect column = form.column()->geometry();
        // QRect::right() is the last pixel inside, hence the extra 1. A column of 720 in 1140 runs
        // from 210 to 929, leaving 1140 - 929 - 1 = 210 on the right. An odd remainder may put one
        // pixel more on one side.
        QVERIFY2(qAbs(column.left() - (available - column.right() - 1)) <= 1,
            qPrintable(QStringLiteral("column %1..%2 in %3").arg(column.left()).arg(column.right()).arg(available)));
    }

    void disabledControlsLookDisabled()
    {
        // A filled button turns flat grey when disabled, and the palette mutes disabled text.
        GradientButton button(QStringLiteral("Guardar mensaje"));
        button.resize(220, 56);
        const QPoint edge(8, 28); // inside the rounded face, clear of the label
        const QColor enabled = button.grab().toImage().pixelColor(edge);
        button.setEnabled(false);
        const QColor disabled = button.grab().toImage().pixelColor(edge);
        QVERIFY2(enabled != disabled, qPrintable(enabled.name()));
        QCOMPARE(disabled, AppTheme::disabledButton);

        const QPalette palette = AppTheme::palette(QPalette());
        for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text }) {
            QCOMPARE(palette.color(QPalette::Active, role), AppTheme::textPrimary);
            QCOMPARE(palette.color(QPalette::Disabled, role), AppTheme::disabledText);
        }

        // An outlined button's border and text fade too.
        QPushButton outlined(QStringLiteral("Mover remolque"));
        outlined.setStyleSheet(AppTheme::outlinedButtonStyle());
        outlined.resize(200, 44);
        const QImage before = outlined.grab().toImage();
        outlined.setEnabled(false);
        const QImage after = outlined.grab().toImage();
        // Column 0 at half of the height of 44 lies on the left border, clear of the corners.
        QCOMPARE(before.pixelColor(0, 22), AppTheme::primary);
        QVERIFY(after.pixelColor(0, 22) != AppTheme::primary);
    }

    void comboListShowsItsCurrentItem()
    {
        // The popup of a form's combo draws its current item as dark text on a light tint, never white on white.
        AppTheme::apply(*qApp); // the application's own style and palette, as the program runs
        QWidget form;
        form.setStyleSheet(AppTheme::formStyleSheet());
        auto *combo = new QComboBox(&form);
        combo->addItems({ QStringLiteral("Conductor"), QStringLiteral("Autónomo"), QStringLiteral("Tráfico") });
        // The second entry is made current, so that the check does not rest on the first row.
        combo->setCurrentIndex(1);
        form.resize(320, 120);
        combo->setGeometry(10, 10, 300, 60);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        combo->showPopup();
        QAbstractItemView *view = combo->view();
        QTRY_VERIFY(view->isVisible());
        const QImage shot = view->viewport()->grab().toImage();
        // The item's rectangle and the picture share the viewport's coordinates. Clipping to the
        // picture keeps the pixel reads below in range, and an item out of view gives an invalid
        // rectangle, caught next.
        const QRect item = view->visualRect(view->currentIndex()).intersected(shot.rect());
        QVERIFY(item.isValid());
        int dark = 0;
        for (int y = item.top(); y <= item.bottom(); ++y) {
            for (int x = item.left(); x <= item.right(); ++x) {
                // qGray() runs from 0 for black to 255 for white, so white text would leave this
                // count near zero.
                if (qGray(shot.pixel(x, y)) < 100)
                    ++dark;
            }
        }
        QVERIFY2(dark > 20, qPrintable(QString::number(dark)));
        // Near the right end of the row, past these short names, the bare background must be
        // exactly the tint.
        QCOMPARE(shot.pixelColor(item.right() - 3, item.center().y()), AppTheme::selectionTint);
        combo->hidePopup();
    }

    // Under the mouse a bar's back button takes a tint of its bar, and its arrow stays in view: on the dark bar of
    // the messaging pages it never turns into a white square with a white arrow on it.
    void barBackKeepsItsArrowUnderTheMouse_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark bar") << true;
        QTest::newRow("page bar") << false;
    }
    void barBackKeepsItsArrowUnderTheMouse()
    {
        QFETCH(bool, dark);
        AppTheme::apply(*qApp);
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        QToolButton *back = nullptr;
        QWidget *bar = nullptr;
        if (dark) {
            const MessagingTitleBar parts = messagingTitleBar(&page);
            back = parts.back;
            bar = parts.bar;
        } else {
            const PageBar parts = makePageBar(&page, QStringLiteral("test"));
            back = parts.back;
            bar = parts.widget;
        }
        column->addWidget(bar);
        column->addStretch(1);
        page.resize(360, 120);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Grabs the bar rather than the button, so that the bar's ground behind a see-through
        // button is in the picture. The button's geometry is relative to its parent, so this fits
        // only while it is a direct child of the bar.
        const auto shot = [&]() { return bar->grab(back->geometry()).toImage().convertToFormat(QImage::Format_RGB32); };
        const QImage rest = shot();
        // Qt's styles take the hover state from this attribute; setting it by hand needs no real
        // mouse pointer over the button.
        back->setAttribute(Qt::WA_UnderMouse, true);
        const QImage hover = shot();
        back->setAttribute(Qt::WA_UnderMouse, false);
        QCOMPARE(hover.size(), rest.size());
        // The ground beside the arrow, inside the button's rounded shape.
        const QPoint beside(4, hover.height() / 2);
        const QColor ground = hover.pixelColor(beside);
        QVERIFY2(ground != rest.pixelColor(beside), qPrintable(ground.name())); // a visible tint
        if (dark)
            QVERIFY2(qGray(ground.rgb()) < 128, qPrintable(ground.name())); // still a dark ground
        // The arrow: enough pixels far from the ground's colour.
        int arrow = 0;
        for (int y = 0; y < hover.height(); ++y) {
            for (int x = 0; x < hover.width(); ++x) {
                // The absolute difference finds a light arrow on a dark bar as well as a dark
                // arrow on a light one.
                if (std::abs(qGray(hover.pixel(x, y)) - qGray(ground.rgb())) > 80)
                    ++arrow;
            }
        }
        QVERIFY2(arrow > 20, qPrintable(QString::number(arrow)));
    }

    void headingsGrowFromThePixelSize()
    {
        // The application's font is sized in pixels: enlarging a heading must not ask for a point size of -1.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Point size")));
        QFont font;
        font.setPixelSize(AppTheme::bodySize);
        // A body size of 15 times 1.6 gives 24, and the result stays in pixels. The font below,
        // sized in points, stays in points: 10 times 1.5 gives 15.
        QCOMPARE(AppTheme::scaledFont(font, 1.6).pixelSize(), 24);
        QFont points;
        points.setPointSizeF(10);
        QCOMPARE(AppTheme::scaledFont(points, 1.5).pointSizeF(), 15.0);
    }

    void flowRowWrapsWhatDoesNotFit()
    {
        QWidget row;
        auto *flow = new FlowLayout(&row, 6, 4);
        QList<QPushButton *> chips;
        for (const char *text : { "Todos los roles", "Conductor", "Jefe de tráfico", "Autónomo" }) {
            auto *chip = new QPushButton(QString::fromUtf8(text));
            chip->setFixedSize(150, 30);
            flow->addWidget(chip);
            chips << chip;
        }
        // Wide enough for all four: one row.
        QCOMPARE(flow->heightForWidth(4 * 150 + 3 * 6), 30);
        // Room for two a row: two rows, each chip inside the width, none overlapping.
        row.resize(2 * 150 + 6 + 20, flow->heightForWidth(2 * 150 + 6 + 20));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // The width is 2 * 150 + 6 + 20 = 326. Two chips take 306 and a third would need 462, so
        // there are two rows of 30 with a gap of 4: 64.
        QCOMPARE(flow->heightForWidth(row.width()), 2 * 30 + 4);
        // The third chip opens the second row, at 30 + 4 = 34.
        QCOMPARE(chips[2]->geometry().topLeft(), QPoint(0, 34));
        for (int i = 0; i < chips.size(); ++i) {
            QVERIFY(chips[i]->geometry().right() < row.width());
            for (int j = i + 1; j < chips.size(); ++j)
                QVERIFY(!chips[i]->geometry().intersects(chips[j]->geometry()));
        }
        // Narrower than one chip: one a row.
        QCOMPARE(flow->heightForWidth(100), 4 * 30 + 3 * 4);
    }

    void softCardPadsItsChild()
    {
        auto *child = new QLabel(QStringLiteral("x"));
        SoftCard card(child);
        card.resize(300, 100);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // The padding of 15 is measured from the card's corner to the child's.
        QCOMPARE(child->geometry().topLeft(), QPoint(15, 15));
    }

    // The magnifier of a search field, in a directory's strip or alone: named with the field's hint in the language
    // shown, and a press on it puts the cursor in the field.
    void searchIconIsNamedLikeItsField()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        const SearchStrip strip = addSearchStrip(column, QStringLiteral("staff"), [](const QString &) {});
        auto *alone = new QLineEdit;
        column->addWidget(alone);
        addSearchIcon(alone);
        // A third field gives the focus somewhere to go, away from the two under test.
        auto *other = new QLineEdit;
        column->addWidget(other);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        for (QLineEdit *field : { strip.field, alone }) {
            const auto visibleButtons = [field]() {
                QList<QToolButton *> shown;
                for (QToolButton *button : field->findChildren<QToolButton *>())
                    if (button->isVisible())
                        shown << button;
                return shown;
            };
            // Setting a second hint checks that the names are replaced and that no second icon is
            // added.
            for (const QString &hint : { QStringLiteral("Buscar nombre o matrícula"), QStringLiteral("Find a name") }) {
                setSearchHint(field, hint);
                QCOMPARE(field->placeholderText(), hint);
                QCOMPARE(field->accessibleName(), hint);
                const QList<QToolButton *> icons = visibleButtons();
                QCOMPARE(icons.size(), 1);
                QCOMPARE(icons.first()->toolTip(), hint);
            }
            // The focus is moved away first, so the check after the press cannot pass on a focus
            // the field already had.
            other->setFocus();
            QTRY_VERIFY(other->hasFocus());
            QTest::mouseClick(visibleButtons().first(), Qt::LeftButton);
            QTRY_COMPARE(page.focusWidget(), field);
        }
    }
};

// Supplies main() with an application object. As the Q_OBJECT class is defined in a source file,
// the generated moc code has to be included after it.
QTEST_MAIN(TestSharedParts)
#include "test_shared_parts.moc"
