/*
 * Builds the top bar of a page and the style sheets of its tool buttons. makePageBar creates the
 * widgets, styles the buttons through styleBarButton and words them in one rename step, which runs
 * once at the end and again on each language change. The click connections have the page as their
 * context and end with it, while the rename connection ends with the bar's own widget.
 * styleBarAction stands apart from the page bar.
 */
#include "quorvane/ui/page_bar.h"

#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

namespace quorvane {

namespace {

// Accepts null, so the rename step can pass the reload button whether or not the bar has one.
void nameButton(QToolButton *button, const QString &key)
{
    if (!button)
        return;
    button->setToolTip(plainToolTip(quorvane::tr(key)));
    button->setAccessibleName(quorvane::tr(key));
}

} // namespace

void styleBarButton(QToolButton *button, bool onDark)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(22, 22));
    // Filled in before it goes into the sheet below, because its own %1 and %2 would otherwise
    // clash with the markers there.
    const QString light = QStringLiteral("border-radius: %1px; color: %2; font-weight: 600;")
                              .arg(AppTheme::fieldRadius)
                              .arg(AppTheme::textPrimary.name());
    // The four strings go in with a single arg call, which replaces %1 to %4 in one pass and never
    // searches the inserted text for markers.
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 6px; %1 }"
                       "QToolButton:hover { background: %2; }"
                       "QToolButton:pressed { background: %3; }"
                       "QToolButton:disabled { background: transparent; color: %4; }")
            .arg(onDark ? QStringLiteral("border-radius: 18px; color: white;") : light,
                onDark ? QStringLiteral("rgba(255, 255, 255, 36)") : AppTheme::selectionTint.name(),
                onDark ? QStringLiteral("rgba(255, 255, 255, 64)") : AppTheme::selectionTint.darker(110).name(),
                onDark ? QStringLiteral("rgba(255, 255, 255, 110)") : AppTheme::disabledText.name()));
    markApplicationLook(button, QStringLiteral("bar"));
}

void styleBarAction(QToolButton *button, bool current, int diameter)
{
    constexpr int padding = 6;
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (diameter > 0)
        button->setFixedSize(diameter, diameter);
    // Half of this size becomes the corner radius, which makes the button round: without a fixed
    // diameter, a 22 px icon gives 22 + 2 * 6 = 34 and a radius of 17.
    const int size = diameter > 0 ? diameter : button->iconSize().height() + 2 * padding;
    const QString fill = current ? AppTheme::accent.name() : QStringLiteral("rgba(255, 255, 255, 16)");
    const QString hover = current ? AppTheme::accent.name() : QStringLiteral("rgba(255, 255, 255, 40)");
    // Each arg call fills the lowest marker left, so the calls must keep this order: fill, radius,
    // padding, then hover and pressed.
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px;"
                                         " padding: %3px; }"
                                         "QToolButton:hover { background: %4; }"
                                         "QToolButton:pressed { background: %5; }"
                                         "QToolButton:disabled { background: rgba(255, 255, 255, 8); }")
                              .arg(fill)
                              .arg(size / 2)
                              .arg(padding)
                              .arg(hover, current ? AppTheme::accent.darker(115).name()
                                                  : QStringLiteral("rgba(255, 255, 255, 64)")));
    markApplicationLook(button, QStringLiteral("barAction"));
}

PageBar makePageBar(QWidget *page, const QString &namePrefix, std::function<void()> onReload, PageBack backStyle)
{
    PageBar bar;
    // Made without a parent: the caller has to place it in the page.
    bar.widget = new QWidget;
    bar.row = new QHBoxLayout(bar.widget);
    const bool labelled = backStyle == PageBack::Labelled;
    // A labelled back sits in a page that sets its own margins.
    bar.row->setContentsMargins(labelled ? QMargins() : QMargins(8, 8, 8, 8));

    bar.back = new QToolButton;
    bar.back->setObjectName(namePrefix + QStringLiteral("Back"));
    bar.back->setIcon(page->style()->standardIcon(QStyle::SP_ArrowBack));
    bar.back->setAutoRaise(true);
    styleBarButton(bar.back);
    if (labelled)
        bar.back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The navigator is looked up at the click, so the page needs none yet while its bar is being
    // built. The page is the context object, so the captured pointer is not used after the page is
    // gone.
    QObject::connect(bar.back, &QToolButton::clicked, page, [page, labelled]() {
        Navigator *navigator = Navigator::of(page);
        if (navigator && (!labelled || navigator->isCurrent(page)))
            navigator->pop();
    });
    bar.row->addWidget(bar.back);

    bar.title = plainLabel();
    QFont titleFont = bar.title->font();
    titleFont.setPixelSize(AppTheme::titleSize);
    titleFont.setBold(true);
    bar.title->setFont(titleFont);
    // The stretch gives the title all the spare width, which keeps the reload button and later
    // additions at the far end.
    bar.row->addWidget(bar.title, 1);

    // An empty function tests false, and bar.reload then stays null.
    if (onReload) {
        bar.reload = new QToolButton;
        bar.reload->setObjectName(namePrefix + QStringLiteral("Refresh"));
        bar.reload->setIcon(page->style()->standardIcon(QStyle::SP_BrowserReload));
        bar.reload->setAutoRaise(true);
        styleBarButton(bar.reload);
        QObject::connect(bar.reload, &QToolButton::clicked, page, std::move(onReload));
        bar.row->addWidget(bar.reload);
    }

    // The bar struct is a local returned by value, so the lambda must not refer to it. It keeps
    // guarded pointers instead, which turn null if a button is deleted before the bar.
    const QPointer<QToolButton> back = bar.back;
    const QPointer<QToolButton> reload = bar.reload;
    const auto rename = [back, reload, labelled]() {
        if (labelled && back)
            back->setText(quorvane::tr("Volver"));
        nameButton(back, labelled ? QStringLiteral("Volver") : QStringLiteral("Atrás"));
        nameButton(reload, QStringLiteral("Actualizar"));
    };
    QObject::connect(&UiLanguage::instance(), &UiLanguage::languageChanged, bar.widget, rename);
    // The first call sets the words at once; the signal only brings later changes.
    rename();
    return bar;
}

} // namespace quorvane
