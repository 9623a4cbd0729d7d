#include "quorvane/shell/shell_menu_quick_start.h"

#include "platform/dialogs.h"
#include "platform/secure_storage.h"
#include "quorvane/i18n/ui_strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace quorvane {

namespace {

const QString doneValue = QStringLiteral("done");

// Completions recorded in this run, by storage key.
QSet<QString> &completedInRun()
{
    static QSet<QString> keys;
    return keys;
}

} // namespace

QString QuickStartProgress::storageKey(const QString &companyId, const QString &memberId)
{
    // Both parts are encoded and ":" (which encoding never leaves) parts them, so no two pairs of ids share a key.
    return QStringLiteral("quorvane_quick_start_") + QString::fromLatin1(QUrl::toPercentEncoding(companyId))
        + QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(memberId));
}

QCoro::Task<bool> QuickStartProgress::completed(QString companyId, QString memberId)
{
    const QString key = storageKey(companyId, memberId);
    if (completedInRun().contains(key))
        co_return true;
    try {
        SecureStorage &storage = SecureStorage::instance();
        const std::optional<QString> value = co_await storage.read(key);
        co_return value &&*value == doneValue;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> QuickStartProgress::complete(QString companyId, QString memberId)
{
    const QString key = storageKey(companyId, memberId);
    completedInRun().insert(key);
    try {
        SecureStorage &storage = SecureStorage::instance();
        const std::optional<QString> value = doneValue;
        co_await storage.write(key, value);
    } catch (...) {
        // The completion stays recorded for this run.
    }
}

QCoro::Task<bool> showQuickStartGuide(QWidget *context, QString companyCode, QString secondTarget,
    std::function<void()> onFirstStepLeft, QString firstTarget)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("quickStartGuide"));
    content->setProperty("companyCode", companyCode);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *stepLabel = new QLabel;
    stepLabel->setObjectName(QStringLiteral("quickStartStep"));
    column->addWidget(stepLabel);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *close = new QPushButton(quorvane::tr("Cerrar"));
    close->setObjectName(QStringLiteral("quickStartClose"));
    auto *next = new QPushButton;
    next->setObjectName(QStringLiteral("quickStartNext"));
    next->setDefault(true);
    row->addWidget(close);
    row->addWidget(next);
    column->addLayout(row);

    auto step = std::make_shared<int>(1);
    const auto texts = [stepLabel, next, step]() {
        stepLabel->setText(quorvane::tr("Paso {0} de {1}", *step, quickStartSteps));
        next->setText(*step == quickStartSteps ? quorvane::tr("Terminar") : quorvane::tr("Siguiente"));
    };
    const auto show = [content, next, step, firstTarget, secondTarget, texts]() {
        content->setProperty("step", *step);
        content->setProperty("target", *step == 1 ? firstTarget : (*step == 2 ? secondTarget : QString()));
        texts();
        next->setEnabled(true);
    };
    show();
    // The guide follows a change of the interface language, its title included.
    QObject::connect(&UiLanguage::instance(), &UiLanguage::languageChanged, content, [content, close, texts]() {
        close->setText(quorvane::tr("Cerrar"));
        texts();
        if (QWidget *card = content->parentWidget()) {
            if (auto *title = card->findChild<QLabel *>(QStringLiteral("dialogTitle"), Qt::FindDirectChildrenOnly))
                title->setText(quorvane::tr("Guía de inicio"));
        }
    });
    QObject::connect(close, &QPushButton::clicked, content, [content]() { closeOverlay(content, false); });
    QObject::connect(next, &QPushButton::clicked, content, [content, next, step, show, onFirstStepLeft]() {
        if (*step == quickStartSteps) {
            closeOverlay(content, true);
            return;
        }
        if (*step == 1) {
            // The second step points at what the callback brings on screen: it is shown once that is drawn.
            next->setEnabled(false);
            if (onFirstStepLeft)
                onFirstStepLeft();
            QTimer::singleShot(0, content, [step, show]() {
                ++*step;
                show();
            });
            return;
        }
        ++*step;
        show();
    });

    DialogSpec spec;
    spec.title = quorvane::tr("Guía de inicio");
    spec.content = content;
    const QVariant result = co_await showDialog(context, std::move(spec));
    co_return result.typeId() == QMetaType::Bool &&result.toBool();
}

} // namespace quorvane
