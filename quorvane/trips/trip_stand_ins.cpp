/*
 * Builds simple placeholders with a title and a button per action: one to embed in a page, one
 * pushed as a page of its own. Each button keeps a copy of its callback, so the list of actions
 * need not outlive the call.
 */
#include "quorvane/trips/trip_stand_ins.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/shell/shell_stand_ins.h"
#include "quorvane/ui/text_line.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

QWidget *featureStandIn(const QString &objectName, const QString &titleKey, const QList<StandInAction> &actions)
{
    auto *frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 8, 10, 8);
    auto *title = plainLabel(quorvane::tr(titleKey));
    title->setObjectName(QStringLiteral("standInTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    title->setWordWrap(true);
    column->addWidget(title);
    for (const StandInAction &action : actions) {
        auto *button = new QPushButton(quorvane::tr(action.labelKey));
        button->setObjectName(objectName + QStringLiteral("Action"));
        // Copied because `action` refers into the list, which may be gone at the click. With an
        // empty callback the click does nothing.
        const auto run = action.run;
        QObject::connect(button, &QPushButton::clicked, button, [run]() {
            if (run)
                run();
        });
        column->addWidget(button);
    }
    return frame;
}

QCoro::Task<> pushTripStandIn(QWidget *context, QuorvaneApi *api, QString objectName, QString titleKey,
    QVariantHash values, QList<StandInAction> actions)
{
    ShellStandInPage *page = ShellStandInPage::pushed(objectName, titleKey);
    page->setProperty("api", standInObject(api));
    // Each value becomes a property of the page under its key; a key "api" would replace the one
    // just set.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        page->setProperty(it.key().toUtf8().constData(), it.value());
    if (!actions.isEmpty()) {
        // The cast is unchecked and relies on the page having a QVBoxLayout.
        auto *layout = static_cast<QVBoxLayout *>(page->layout());
        for (const StandInAction &action : actions) {
            auto *button = new QPushButton(quorvane::tr(action.labelKey));
            button->setObjectName(objectName + QStringLiteral("Action"));
            const auto run = action.run;
            QObject::connect(button, &QPushButton::clicked, button, [run]() {
                if (run)
                    run();
            });
            // The buttons go above the last two items. count() grows with each one, which keeps
            // their order: with 4 items the first goes to index 2, the next to 3.
            layout->insertWidget(layout->count() - 2, button, 0, Qt::AlignCenter);
        }
    }
    co_await Navigator::pushOver(context, page);
}

} // namespace quorvane
