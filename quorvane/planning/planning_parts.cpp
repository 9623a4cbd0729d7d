#include "quorvane/planning/planning_parts.h"

#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include "platform/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include "platform/dialogs.h"

namespace quorvane {

QWidget *planningHeader(QWidget *page, QLabel **title)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("planningHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 8, 4);
    auto *back = textButton(new QPushButton);
    back->setObjectName(QStringLiteral("planningBack"));
    back->setText(quorvane::tr("Volver"));
    back->setIcon(themedIcon(QStringLiteral("arrow_back"), AppTheme::primary));
    QPointer<QWidget> guard(page);
    QObject::connect(back, &QPushButton::clicked, back, [guard]() {
        if (!guard)
            return;
        if (Navigator *navigator = Navigator::of(guard); navigator && navigator->currentPage() == guard)
            navigator->pop();
    });
    QObject::connect(&UiLanguage::instance(), &UiLanguage::languageChanged, back,
        [back]() { back->setText(quorvane::tr("Volver")); });
    auto *label = plainLabel();
    label->setObjectName(QStringLiteral("planningTitle"));
    QFont font = label->font();
    font.setPixelSize(AppTheme::headlineSize);
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    row->addWidget(back, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    if (title)
        *title = label;
    return header;
}

QLabel *planningErrorLabel(const QString &objectName)
{
    auto *label = plainLabel();
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #c62828;"));
    label->hide();
    return label;
}

void showPlanningError(QLabel *label, const std::optional<QString> &error)
{
    if (!label)
        return;
    label->setText(error ? UiStrings::serverError(*error) : QString());
    label->setVisible(error.has_value());
}

QPushButton *suggestionRow(const QString &text, QWidget *parent)
{
    auto *row = rowButton(new QPushButton(text, parent));
    row->setFocusPolicy(Qt::NoFocus);
    return row;
}

void closeOnEscapeUnlessBusy(QWidget *content, std::function<bool()> busy)
{
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), content);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, content, [content, busy]() {
        if (!busy || !busy())
            closeOverlay(content);
    });
}

CancelSaveRow cancelSaveRow(QWidget *content, const QString &cancelName, const QString &saveName,
    std::function<void()> save, std::function<bool()> busy)
{
    CancelSaveRow parts;
    parts.cancel = textButton(new QPushButton(quorvane::tr("Cancelar")));
    parts.cancel->setObjectName(cancelName);
    QObject::connect(parts.cancel, &QPushButton::clicked, content, [content]() { closeOverlay(content); });
    parts.save = outlinedButton(new QPushButton(quorvane::tr("Guardar")));
    parts.save->setObjectName(saveName);
    QObject::connect(parts.save, &QPushButton::clicked, content, [save]() { save(); });
    parts.row = new QHBoxLayout;
    parts.row->addStretch(1);
    parts.row->addWidget(parts.cancel);
    parts.row->addWidget(parts.save);
    closeOnEscapeUnlessBusy(content, std::move(busy));
    return parts;
}

QCoro::Task<std::optional<QString>> sendAndClose(QWidget *content, std::function<QCoro::Task<QJsonObject>()> send)
{
    QPointer<QWidget> guard(content);
    try {
        QCoro::Task<QJsonObject> request = send();
        const QJsonObject answer = co_await std::move(request);
        if (guard)
            closeOverlay(guard, QVariant::fromValue(answer));
        co_return std::nullopt;
    } catch (const std::exception &error) {
        co_return failureText(error);
    }
}

void clearLayout(QWidget *box)
{
    QLayout *layout = box ? box->layout() : nullptr;
    if (!layout)
        return;
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout *inner = item->layout())
            delete inner;
        delete item;
    }
}

} // namespace quorvane
