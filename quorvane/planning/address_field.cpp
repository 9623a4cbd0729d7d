/*
 * Runs a type-ahead address search: an edit drops the old results and restarts a timer, the timer
 * sends the request, and the answer becomes a list of clickable rows. A generation counter ties
 * the steps together. Edits and picks raise it, and a search applies its outcome only while the
 * number it started with is still current, so a late answer to older text is dropped. State is
 * changed first and then drawn by render().
 */
#include "quorvane/planning/address_field.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/planning_parts.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/text_line.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace quorvane {

namespace {
// Compared character for character with a suggestion's `source` in render() to choose the credit
// line.
const QString kCartoCiudad = QStringLiteral("CartoCiudad · IGN");
}

QList<QJsonObject> addressSuggestions(const QJsonArray &answer)
{
    QList<QJsonObject> out;
    for (const QJsonValue &value : answer)
        if (value.isObject() && !jsonText(value.toObject().value(QStringLiteral("address"))).isEmpty())
            out << value.toObject();
    return out;
}

AddressField::AddressField(QuorvaneApi *api, QWidget *parent) : QWidget(parent), m_api(api)
{
    setObjectName(QStringLiteral("addressField"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("addressInput"));
    m_input->setMaxLength(320);
    addSearchIcon(m_input);
    m_progress = new QProgressBar;
    // An equal minimum and maximum turn the bar into a moving busy indicator, as the length of a
    // search is unknown.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_messageLabel = plainLabel();
    m_messageLabel->setObjectName(QStringLiteral("addressMessage"));
    m_messageLabel->setWordWrap(true);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("addressSuggestions"));
    auto *listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_credit = plainLabel();
    m_credit->setObjectName(QStringLiteral("addressCredit"));
    m_credit->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
    // The field's name stays above it while it holds text; the placeholder says what to do.
    m_caption = plainLabel();
    m_caption->setObjectName(QStringLiteral("addressCaption"));
    m_caption->setBuddy(m_input);
    column->addWidget(m_caption);
    column->addWidget(m_input);
    column->addWidget(m_progress);
    column->addWidget(m_messageLabel);
    column->addWidget(m_list);
    column->addWidget(m_credit);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(debounceMs);
    // Text and generation are read when the timer fires, not when it is set up, so the search
    // carries the values of the latest edit.
    connect(m_debounce, &QTimer::timeout, this, [this]() { search(m_pendingText, m_generation); });
    // textEdited is emitted for typing but not for setText(), so pick() can fill the input without
    // starting a new search.
    connect(m_input, &QLineEdit::textEdited, this, &AddressField::changed);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &AddressField::render);
    render();
}

void AddressField::changed(const QString &text)
{
    // Stopping first matters when the text has become too short: no timer is started below, and
    // the earlier one must not fire.
    m_debounce->stop();
    ++m_generation;
    m_suggestions.clear();
    m_message.reset();
    // A search overtaken by this edit returns without touching the state, so its busy flag has to
    // be cleared here.
    m_loading = false;
    render();
    // Surrounding spaces do not count: two letters between blanks stay below the minimum of three.
    if (text.trimmed().size() >= minimumLength) {
        m_pendingText = text;
        m_debounce->start();
    }
}

// The text is taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> AddressField::search(QString text, int generation)
{
    QPointer<AddressField> guard(this);
    m_loading = true;
    render();
    try {
        QCoro::Task<QJsonArray> request
            = m_api->getList(QStringLiteral("/addresses/search?q=") + ApiPath::query(text.trimmed()));
        const QJsonArray answer = co_await std::move(request);
        // The guard is tested before m_generation, which is a member and cannot be read once the
        // widget is gone.
        if (!guard || generation != m_generation)
            co_return;
        m_suggestions = addressSuggestions(answer);
        if (m_suggestions.isEmpty())
            m_message = QStringLiteral("Sin resultados. Puedes escribir calle y número.");
    } catch (const std::exception &) {
        // A failed older search must not put its message over the state of newer text.
        if (!guard || generation != m_generation)
            co_return;
        m_message = QStringLiteral("Búsqueda no disponible. Puedes escribir calle y número.");
    }
    m_loading = false;
    render();
}

void AddressField::pick(int index)
{
    if (index < 0 || index >= m_suggestions.size())
        return;
    // Copied, because the list is emptied below while the suggestion is still needed for the
    // signal.
    const QJsonObject suggestion = m_suggestions.at(index);
    const QString address = jsonText(suggestion.value(QStringLiteral("address")));
    m_debounce->stop();
    // Without this step, an answer still on its way could reopen the list after the pick.
    ++m_generation;
    // The input is filled before the signal, so a slot reading input() finds the chosen address.
    m_input->setText(address);
    emit selected(suggestion);
    m_input->setCursorPosition(int(m_input->text().size()));
    m_suggestions.clear();
    m_message.reset();
    m_loading = false;
    render();
    // Focus may be on a child other than the input, such as the clicked row, so both are cleared.
    if (QWidget *focused = focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    m_input->clearFocus();
}

void AddressField::render()
{
    m_caption->setText(quorvane::tr("Dirección"));
    setSearchHint(m_input, quorvane::tr("Calle, número y localidad"));
    m_input->setPlaceholderText(quorvane::tr("Escribe y elige una dirección"));
    m_input->setToolTip(plainToolTip(quorvane::tr("Calle, número y localidad")));
    m_progress->setVisible(m_loading);
    // m_message keeps the untranslated text and is looked up on each draw, so a language change
    // also reaches a message already shown.
    m_messageLabel->setText(m_message ? UiStrings::serverError(*m_message) : QString());
    m_messageLabel->setVisible(m_message.has_value());
    clearLayout(m_list);
    bool carto = false;
    for (int i = 0; i < m_suggestions.size(); ++i) {
        const QJsonObject &s = m_suggestions.at(i);
        // One suggestion from this source is enough to switch the credit for the whole list.
        carto = carto || jsonText(s.value(QStringLiteral("source"))) == kCartoCiudad;
        QPushButton *row = suggestionRow(jsonText(s.value(QStringLiteral("address"))));
        row->setObjectName(QStringLiteral("addressSuggestion"));
        row->setIcon(themedIcon(QStringLiteral("location_on"), AppTheme::textSecondary));
        // The row keeps only its index. That works because rows are rebuilt together from
        // m_suggestions, and pick() checks the range again.
        connect(row, &QPushButton::clicked, this, [this, i]() { pick(i); });
        m_list->layout()->addWidget(row);
    }
    m_list->setVisible(!m_suggestions.isEmpty());
    m_credit->setText(carto ? QStringLiteral("© OpenStreetMap · Photon · CartoCiudad / IGN")
                            : quorvane::tr("© OpenStreetMap contributors · Photon"));
    m_credit->setVisible(!m_suggestions.isEmpty());
}

bool AddressField::searchPending() const
{
    // False again once the timer has fired; from then on loading() reports the running request.
    return m_debounce->isActive();
}

} // namespace quorvane
