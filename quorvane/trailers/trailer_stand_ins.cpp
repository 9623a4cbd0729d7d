/*
 * Shows a simple page over the opener and suspends until that page is popped, so the caller awaits
 * a single QVariant. The buttons are built before the push. A click starts its own coroutine,
 * which may first await a further step and then pops the page with that exit's result. The page
 * can be destroyed during that step, so the click code holds it through a QPointer and tests it
 * again after the await.
 */
#include "quorvane/trailers/trailer_stand_ins.h"

#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/shell/shell_stand_ins.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

QCoro::Task<QVariant> pushTrailerStandIn(QWidget *context, QuorvaneApi *api, QString objectName, QString titleKey,
    QVariantHash values, QList<TrailerStandInExit> exits)
{
    ShellStandInPage *page = ShellStandInPage::pushed(objectName, titleKey);
    page->setProperty("api", standInObject(api));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        page->setProperty(it.key().toUtf8().constData(), it.value());
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    QPointer<ShellStandInPage> guard(page);
    for (const TrailerStandInExit &exit : exits) {
        auto *button = outlinedButton(new QPushButton(quorvane::tr(exit.labelKey)));
        button->setObjectName(objectName + QStringLiteral("Exit"));
        const QVariant result = exit.result;
        const QString key = exit.labelKey;
        const auto before = exit.before;
        QObject::connect(button, &QPushButton::clicked, button, [guard, result, before]() {
            if (!guard)
                return;
            // The values go in as parameters, not captures: the coroutine frame copies its
            // parameters, while captures would die with the temporary lambda at the first
            // suspension.
            [](QPointer<ShellStandInPage> guard, QVariant result,
                std::function<QCoro::Task<bool>(QWidget *)> before) -> QCoro::Task<> {
                if (before) {
                    QCoro::Task<bool> step = before(guard.data());
                    const bool go = co_await std::move(step);
                    if (!go || !guard)
                        co_return;
                }
                if (Navigator *navigator = Navigator::of(guard.data());
                    navigator && navigator->isCurrent(guard.data()))
                    navigator->pop(result);
            }(guard, result, before);
        });
        QObject::connect(&UiLanguage::instance(), &UiLanguage::languageChanged, button,
            [button, key]() { button->setText(quorvane::tr(key)); });
        // Keeps the layout's last two items below the buttons and the exits in list order: with 4
        // items the first goes to index 2, the next to 3.
        layout->insertWidget(layout->count() - 2, button, 0, Qt::AlignCenter);
    }
    co_return co_await Navigator::pushOver(context, page);
}

} // namespace quorvane
