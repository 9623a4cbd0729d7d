/*
 * Shows a form for a trailer's title and description and hands the edited texts back as JSON.
 * ask() puts the form in a dialog and waits for it. save() checks the title and closes the overlay
 * with an object, while the cancel button closes it without a value. ask() tells these apart by
 * the result's type, so save() has to keep passing a QJsonObject.
 */
#include "quorvane/trailers/trailer_metadata_dialog.h"

#include "platform/dialogs.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>

namespace quorvane {

namespace {
constexpr int kMaxTitle = 180;
// Counted in UTF-16 units, as QString::size() does, so an emoji outside the basic plane uses two
// of the 3000.
constexpr int kMaxDescription = 3000;
} // namespace

TrailerMetadataDialog::TrailerMetadataDialog(const QJsonObject &record, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("trailerMetadataDialog"));
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    auto *heading = plainLabel(quorvane::tr("Editar datos"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    auto *plate = plainLabel(jsonText(record.value(QStringLiteral("trailer_plate"))));
    // Plain format shows any markup characters in the plate as they are.
    plate->setTextFormat(Qt::PlainText);
    column->addWidget(plate);
    column->addWidget(plainLabel(quorvane::tr("Título")));
    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("trailerMetadataTitle"));
    m_title->setMaxLength(kMaxTitle);
    m_title->setAccessibleName(quorvane::tr("Título"));
    const QString title = jsonText(record.value(QStringLiteral("title")));
    // A trailer without a title starts with its plate, so saving unchanged returns the plate as
    // the title.
    m_title->setText(title.isEmpty() ? jsonText(record.value(QStringLiteral("trailer_plate"))) : title);
    column->addWidget(m_title);
    m_titleError = plainLabel();
    m_titleError->setObjectName(QStringLiteral("trailerMetadataTitleError"));
    m_titleError->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    m_titleError->hide();
    column->addWidget(m_titleError);
    column->addWidget(plainLabel(quorvane::tr("Descripción (opcional)")));
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("trailerMetadataDescription"));
    // Tab moves on to the buttons instead of typing a tab character.
    m_description->setTabChangesFocus(true);
    m_description->setAccessibleName(quorvane::tr("Descripción (opcional)"));
    m_description->setMaximumHeight(80);
    m_description->setPlainText(jsonText(record.value(QStringLiteral("description"))).left(kMaxDescription));
    // QPlainTextEdit has no length limit of its own, so the text is cut after the change. Pasting
    // 10 characters into a full field makes 3010 and drops the last 10, wherever the paste went.
    // The blocker stops setPlainText() from calling this handler again, and the cursor is moved
    // because setPlainText() puts it at the start.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this]() {
        const QString t = m_description->toPlainText();
        if (t.size() > kMaxDescription) {
            QSignalBlocker block(m_description);
            m_description->setPlainText(t.left(kMaxDescription));
            m_description->moveCursor(QTextCursor::End);
        }
    });
    column->addWidget(m_description);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = outlinedButton(new QPushButton(quorvane::tr("Cancelar")));
    cancel->setObjectName(QStringLiteral("trailerMetadataCancel"));
    connect(cancel, &QPushButton::clicked, this, [this]() { closeOverlay(this); });
    auto *save = outlinedButton(new QPushButton(quorvane::tr("Guardar")));
    save->setObjectName(QStringLiteral("trailerMetadataSave"));
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, [this]() { this->save(); });
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    connect(m_title, &QLineEdit::returnPressed, this, [this]() { this->save(); });
}

QString TrailerMetadataDialog::titleError() const
{
    // isHidden() reports the label's own state; isVisible() would also be false while the dialog
    // itself isn't on screen.
    return m_titleError->isHidden() ? QString() : m_titleError->text();
}

void TrailerMetadataDialog::save()
{
    const QString title = m_title->text().trimmed();
    // Measured after trimming: " A " counts as 1 and is refused. The upper limit is kept by the
    // field.
    if (title.size() < 2) {
        m_titleError->setText(quorvane::tr("Escribe un título para el remolque."));
        m_titleError->show();
        return;
    }
    closeOverlay(this,
        QJsonObject { { QStringLiteral("title"), title },
            { QStringLiteral("description"), m_description->toPlainText().trimmed() } });
}

QCoro::Task<std::optional<QJsonObject>> TrailerMetadataDialog::ask(QWidget *context, QJsonObject record)
{
    DialogSpec spec;
    spec.content = new TrailerMetadataDialog(record);
    QCoro::Task<QVariant> showing = showDialog(context, spec);
    const QVariant result = co_await std::move(showing);
    // A cancel brings no QJsonObject and becomes nullopt, so callers can tell it from a saved
    // empty description.
    if (result.metaType() == QMetaType::fromType<QJsonObject>())
        co_return result.value<QJsonObject>();
    co_return std::nullopt;
}

} // namespace quorvane
