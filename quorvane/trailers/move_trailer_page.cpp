/*
 * Relocates the trailer of one incident. load() reads the move options, and until m_options holds
 * them the form and the move button are hidden; a failed read leaves an error and a retry button
 * instead. The destinations are derived from those options, chooseTime() fills the optional
 * m_declared through two dialogs, and save() checks the inputs, posts the relocation and pops the
 * page with the backend's answer. render() maps the shared fields m_options, m_loading, m_saving,
 * m_declared and m_error to the widgets, so the methods change them first and then call it.
 */
#include "quorvane/trailers/move_trailer_page.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/reason_field.h"
#include "quorvane/trailers/storage_location_picker.h"
#include "quorvane/trailers/trailer_stock.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace quorvane {

// The initial choice and dock let a caller hand over what the user has already entered, as
// MoveStockTrailerPage does. The choice is kept as a bare id, because the options it must match
// are read afterwards.
MoveTrailerPage::MoveTrailerPage(QuorvaneApi *api, QString incidentId, std::optional<QString> initialChoiceId,
    std::optional<QString> initialDock, QWidget *parent)
    : QWidget(parent), m_api(api), m_incidentId(std::move(incidentId)), m_selectedId(std::move(initialChoiceId))
{
    setObjectName(QStringLiteral("moveTrailerPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 0);
    const PageBar bar = makePageBar(this, QStringLiteral("moveTrailer"), {}, PageBack::Labelled);
    m_back = bar.back;
    m_title = bar.title;
    outer->addWidget(bar.widget);
    m_progress = new QProgressBar;
    // An empty range turns the bar into a busy indicator, as the progress of the request is
    // unknown.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    outer->addWidget(m_progress);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    m_form = new QWidget;
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    auto *cardContent = new QWidget;
    auto *card = new QVBoxLayout(cardContent);
    m_plate = plainLabel();
    m_plate->setObjectName(QStringLiteral("moveTrailerPlate"));
    m_plate->setTextFormat(Qt::PlainText);
    QFont big = m_plate->font();
    big.setBold(true);
    big = AppTheme::scaledFont(big, 1.6);
    m_plate->setFont(big);
    m_onlyTraffic = plainLabel();
    m_onlyTraffic->setWordWrap(true);
    m_noGps = plainLabel();
    m_noGps->setWordWrap(true);
    card->addWidget(m_plate);
    card->addWidget(m_onlyTraffic);
    card->addWidget(m_noGps);
    form->addWidget(new SoftCard(cardContent));
    QPointer<MoveTrailerPage> guard(this);
    m_picker = new StorageLocationPicker({}, m_selectedId, true, false, [guard](QJsonObject choice) {
        if (guard)
            guard->choose(choice);
    });
    form->addWidget(m_picker);
    m_dockBox = new QWidget;
    auto *dockColumn = new QVBoxLayout(m_dockBox);
    dockColumn->setContentsMargins(0, 0, 0, 0);
    m_dockLabel = plainLabel();
    m_dock = new QLineEdit;
    m_dock->setObjectName(QStringLiteral("moveTrailerDock"));
    m_dock->setMaxLength(TrailerStockLimits::dock);
    // Without an initial dock the field starts blank: at this point the page knows just the
    // incident id and nothing about the trailer.
    m_dock->setText(initialDock.value_or(QString()));
    dockColumn->addWidget(m_dockLabel);
    dockColumn->addWidget(m_dock);
    form->addWidget(m_dockBox);
    const ReasonField reason = addReasonField(form, QStringLiteral("moveTrailerReason"), TrailerStockLimits::reason);
    m_reasonLabel = reason.label;
    m_reason = reason.edit;
    m_reason->setMinimumHeight(m_reason->fontMetrics().lineSpacing() * 2 + 16);
    // Between two and five lines of text plus 16 pixels, thus 48 to 96 pixels with a line spacing
    // of 16.
    m_reason->setMaximumHeight(m_reason->fontMetrics().lineSpacing() * 5 + 16);
    m_time = outlinedButton(new QPushButton);
    m_time->setObjectName(QStringLiteral("moveTrailerTime"));
    m_time->setIcon(themedIcon(QStringLiteral("event_available"), AppTheme::primary));
    connect(m_time, &QPushButton::clicked, this, [this]() { chooseTime(); });
    form->addWidget(m_time, 0, Qt::AlignLeft);
    m_timeNote = plainLabel();
    m_timeNote->setWordWrap(true);
    m_timeNote->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 11px;"));
    form->addWidget(m_timeNote);
    m_parked = new QCheckBox;
    m_parked->setObjectName(QStringLiteral("moveTrailerParked"));
    form->addWidget(m_parked);
    column->addWidget(m_form);
    // The error label and the retry button are placed beside m_form, not inside it, so they can be
    // seen while the form is hidden after a failed load.
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("moveTrailerError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(m_errorLabel);
    m_retry = outlinedButton(new QPushButton);
    m_retry->setObjectName(QStringLiteral("moveTrailerRetry"));
    connect(m_retry, &QPushButton::clicked, this, [this]() { load(); });
    column->addWidget(m_retry, 0, Qt::AlignLeft);
    m_move = outlinedButton(new QPushButton);
    m_move->setObjectName(QStringLiteral("moveTrailerMove"));
    m_move->setIcon(themedIcon(QStringLiteral("arrow_forward"), AppTheme::primary));
    m_move->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    connect(m_move, &QPushButton::clicked, this, [this]() { save(); });
    column->addWidget(m_move);
    outer->addWidget(new FormLayout({ content }), 1);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
    // Stays last, since load() renders at once and, without an API object, also fails and renders
    // again before the constructor returns.
    load();
}

// Derived anew on each call instead of being stored, so the choices cannot get out of step with
// m_options. render() calls this before the options have arrived, too.
QList<QJsonObject> MoveTrailerPage::choices() const
{
    return relocationChoices(m_options);
}

// Returns a copy, which is needed because the list it searches is a temporary. Empty when nothing
// is selected or when the options lack the selected id, for instance one handed over by the
// caller.
std::optional<QJsonObject> MoveTrailerPage::destination() const
{
    if (!m_selectedId)
        return std::nullopt;
    for (const QJsonObject &choice : choices())
        if (jsonText(choice.value(QStringLiteral("choice_id"))) == *m_selectedId)
            return choice;
    return std::nullopt;
}

QString MoveTrailerPage::timeLabel() const
{
    if (!m_declared)
        return quorvane::tr("Fecha y hora (opcional)");
    const QLocale locale = UiStrings::locale();
    // The date follows the interface language, while the time has a fixed pattern: five past nine
    // in the morning reads 09:05 in each language.
    return locale.toString(m_declared->date(), QLocale::ShortFormat) + u' '
        + m_declared->time().toString(QStringLiteral("HH:mm"));
}

void MoveTrailerPage::render()
{
    m_title->setText(quorvane::tr("Mover remolque"));
    // A retry after a failed load runs without the bar: the error stays until it succeeds.
    m_progress->setVisible(m_loading && !m_options && m_error.isEmpty());
    m_form->setVisible(m_options.has_value());
    // Before the options arrive there is no plate to show; the label lies in the hidden form until
    // then.
    if (m_options)
        m_plate->setText(jsonText(m_options->value(QStringLiteral("trailer_plate"))));
    m_onlyTraffic->setText(quorvane::tr("Solo tráfico puede corregir la ubicación con una incidencia abierta."));
    m_noGps->setText(
        quorvane::tr("Esta corrección no modifica las posiciones GPS ni confirma la descarga de mercancía."));
    m_picker->setChoices(choices());
    m_picker->setSelectedId(m_selectedId);
    // The stock page passes its loading state as the second flag. Here it can be constant, since
    // the picker is hidden until the options are in.
    m_picker->setFlags(!m_saving, false);
    const auto chosen = destination();
    // As long as the box is hidden, the dock field may still hold text, and save() passes that
    // text on regardless.
    m_dockBox->setVisible(chosen && chosen->value(QStringLiteral("requires_dock")) == QJsonValue(true));
    m_dockLabel->setText(quorvane::tr("Muelle (obligatorio)"));
    m_dock->setEnabled(!m_saving);
    m_reasonLabel->setText(quorvane::tr("Motivo de la corrección"));
    m_reason->setAccessibleName(m_reasonLabel->text());
    m_reason->setEnabled(!m_saving);
    m_time->setText(timeLabel());
    m_time->setEnabled(!m_saving);
    m_timeNote->setText(quorvane::tr("Sin hora declarada se guardará la hora del registro de tráfico."));
    // The note explains what happens without a declared time, so it goes away once one is chosen.
    m_timeNote->setVisible(!m_declared);
    m_parked->setText(quorvane::tr("Confirmo que el remolque ya está desenganchado en esta ubicación."));
    m_parked->setEnabled(!m_saving);
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_retry->setText(quorvane::tr("Reintentar"));
    // Hidden while a load runs, so the user cannot start a second one beside it, and for good once
    // options are there.
    m_retry->setVisible(!m_options && !m_loading);
    m_move->setText(m_saving ? quorvane::tr("Guardando…") : quorvane::tr("Mover remolque"));
    m_move->setVisible(m_options.has_value());
    m_move->setEnabled(!m_saving);
    m_back->setEnabled(!m_saving);
}

// Serves both the first read and the retry button. The outcome goes into m_options or m_error, and
// m_loading is cleared in either case.
QCoro::Task<> MoveTrailerPage::load()
{
    QPointer<MoveTrailerPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // Rendered before the request starts, which hides the retry button for its duration.
    m_loading = true;
    render();
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonObject> reading
            = api->get(QStringLiteral("/incidents/%1/trailer-move-options").arg(ApiPath::segment(m_incidentId)));
        const QJsonObject options = co_await std::move(reading);
        if (!self)
            co_return;
        self->m_options = options;
        self->m_error.clear();
        // The backend's reason is just a proposal: it fills an empty field but does not overwrite
        // text that is already there.
        if (self->m_reason->toPlainText().isEmpty())
            self->m_reason->setPlainText(jsonText(options.value(QStringLiteral("reason"))));
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        self->m_error = failureText(error);
    }
    self->m_loading = false;
    self->render();
}

// Refused while saving, so the form keeps showing the destination that was sent. A new choice
// clears the dock, which belonged to the previous one.
void MoveTrailerPage::choose(const QJsonObject &choice)
{
    if (m_saving)
        return;
    m_selectedId = jsonText(choice.value(QStringLiteral("choice_id")));
    m_dock->clear();
    render();
}

// Asks for the day and then the time. Cancelling either dialog leaves m_declared as it was, so a
// day without a time is not stored.
QCoro::Task<> MoveTrailerPage::chooseTime()
{
    if (m_saving)
        co_return;
    QPointer<MoveTrailerPage> self(this);
    const QDateTime now = Clock::now().toLocalTime();
    // Reopening starts from the time declared before; the first opening starts from now.
    const QDateTime from = m_declared.value_or(now);
    // The limits concern the day alone. At 10:00 the user can still pick today at 15:00, which is
    // why save() hands the declared time and the current one to relocationCheck().
    QCoro::Task<std::optional<QDate>> picking = pickDate(this, from.date(), relocationFirstDay(), now.date());
    const std::optional<QDate> day = co_await std::move(picking);
    if (!self || !day)
        co_return;
    // Seconds are cut off: starting from 14:05:37 the dialog proposes 14:05.
    QCoro::Task<std::optional<QTime>> timing = pickTime(self.data(), QTime(from.time().hour(), from.time().minute()));
    const std::optional<QTime> time = co_await std::move(timing);
    if (!self || !time)
        co_return;
    // Built as local time, matching the conversion of now above; the dialogs show and return local
    // values.
    self->m_declared = QDateTime(*day, QTime(time->hour(), time->minute()), Qt::LocalTime);
    self->render();
}

QCoro::Task<> MoveTrailerPage::save()
{
    // Needed besides the hidden or disabled button, since save() can also be called by the key
    // handler.
    if (m_saving || !m_options)
        co_return;
    const auto chosen = destination();
    // chosen may be empty here and is passed on as it is. The dereference further down relies on
    // relocationCheck() refusing an empty destination, so that must hold if the check is changed.
    if (const auto refusal = relocationCheck(
            chosen, m_parked->isChecked(), m_reason->toPlainText(), m_dock->text(), m_declared, Clock::now())) {
        m_error = *refusal;
        render();
        co_return;
    }
    QPointer<MoveTrailerPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // Built completely before the wait, so the request does not depend on later changes to the
    // page.
    const QJsonObject body = relocationBody(*m_options, *chosen, m_reason->toPlainText(), m_dock->text(), m_declared);
    m_saving = true;
    m_error.clear();
    render();
    // Stays empty when the post succeeds, so the assignment to m_error at the end then shows no
    // error.
    QString failure;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonObject> moving
            = api->post(QStringLiteral("/incidents/%1/move-trailer").arg(ApiPath::segment(m_incidentId)), body);
        const QJsonObject answer = co_await std::move(moving);
        if (!self)
            co_return;
        self->m_saving = false;
        if (Navigator *navigator = Navigator::of(self.data()); navigator && navigator->isCurrent(self.data())) {
            // The answer reaches whoever opened the page; MoveStockTrailerPage::save() takes a
            // result that is not null as a finished move and closes with it in turn.
            navigator->pop(QVariant(answer));
            co_return;
        }
    } catch (const std::exception &error) {
        // Touches just a local variable, so it needs no check of self; the one after the handler
        // covers both ways out.
        failure = failureText(error);
    }
    if (!self)
        co_return;
    self->m_error = failure;
    self->m_saving = false;
    self->render();
}

void MoveTrailerPage::keyPressEvent(QKeyEvent *event)
{
    // Without options there is nothing to send, so Enter is left to the base class. The numeric
    // keypad reports Key_Enter and the main key Key_Return, hence both.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_options) {
        save();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
