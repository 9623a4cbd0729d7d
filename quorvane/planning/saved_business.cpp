#include "quorvane/planning/saved_business.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/address_field.h"
#include "quorvane/planning/planning_parts.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/popup_menu_button.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/page_bar.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"

#include <QEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

QString text(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

std::optional<double> coordinate(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    return std::nullopt;
}

QJsonValue trimmedOrNull(const QLineEdit *input)
{
    const QString t = input->text().trimmed();
    return t.isEmpty() ? QJsonValue() : QJsonValue(t);
}

QVariant recordVariant(const QJsonObject &record)
{
    return QVariant::fromValue(record);
}

std::optional<QJsonObject> recordOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QJsonObject)
        return value.toJsonObject();
    if (value.typeId() == QMetaType::QVariantMap)
        return QJsonObject::fromVariantMap(value.toMap());
    return std::nullopt;
}

void popWith(QWidget *page, const QVariant &result)
{
    if (Navigator *navigator = Navigator::of(page); navigator && navigator->currentPage() == page)
        navigator->pop(result);
}

} // namespace

QString businessPath(const QString &query, const std::optional<QString> &tripId)
{
    QString path = QStringLiteral("/businesses?q=") + ApiPath::query(query);
    if (tripId)
        path += QStringLiteral("&trip_id=") + ApiPath::query(*tripId);
    return path;
}

QList<QJsonObject> jsonObjects(const QJsonArray &answer)
{
    QList<QJsonObject> out;
    for (const QJsonValue &value : answer)
        if (value.isObject())
            out << value.toObject();
    return out;
}

// ---- BusinessTile ---------------------------------------------------------------------------------------------

BusinessTile::BusinessTile(QuorvaneApi *api, QJsonObject business, bool canManage, std::function<void()> onTap,
    std::function<QCoro::Task<>()> onChanged, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_business(std::move(business)),
      m_onTap(std::move(onTap)),
      m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("businessTile"));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 4, 6);
    auto *icon = plainLabel();
    icon->setPixmap(themedIcon(QStringLiteral("corporate_fare"), AppTheme::textSecondary).pixmap(22, 22));
    auto *texts = new QVBoxLayout;
    auto *name = plainLabel(text(m_business, "name"));
    name->setObjectName(QStringLiteral("businessName"));
    QFont font = name->font();
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
    QString sub = text(m_business, "address");
    if (!text(m_business, "tax_id").isEmpty())
        sub += QLatin1Char('\n') + quorvane::tr("CIF/NIF · {0}", text(m_business, "tax_id"));
    auto *address = plainLabel(sub);
    address->setWordWrap(true);
    texts->addWidget(name);
    texts->addWidget(address);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    if (canManage) {
        auto *menuButton = new QToolButton;
        menuButton->setObjectName(QStringLiteral("businessMenu"));
        menuButton->setIcon(themedIcon(QStringLiteral("more_vert"), AppTheme::textSecondary));
        menuButton->setAutoRaise(true);
        styleBarButton(menuButton);
        menuButton->setAccessibleName(quorvane::tr("Opciones de empresa"));
        menuButton->setToolTip(plainToolTip(quorvane::tr("Opciones de empresa")));
        menuButton->setFocusPolicy(Qt::NoFocus);
        auto *menu = new QMenu(menuButton);
        menu->addAction(quorvane::tr("Editar empresa"), this, [this]() { action(QStringLiteral("edit")); });
        menu->addAction(quorvane::tr("Eliminar"), this, [this]() { action(QStringLiteral("archive")); });
        attachPopupMenu(menuButton, menu);
        row->addWidget(menuButton, 0, Qt::AlignTop);
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this,
            [menu, this](const QPoint &at) { menu->popup(mapToGlobal(at)); });
    }
}

void BusinessTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_onTap) {
        event->accept();
        m_onTap();
        return;
    }
    QWidget::mousePressEvent(event);
}

QCoro::Task<> BusinessTile::action(QString value)
{
    QPointer<BusinessTile> guard(this);
    // The tile may go with the reload that follows a change: only copies are used after a wait.
    const QJsonObject business = m_business;
    const QString id = ApiPath::segment(text(business, "id"));
    QuorvaneApi *api = m_api;
    std::function<QCoro::Task<>()> onChanged = m_onChanged;
    if (value == QLatin1String("edit")) {
        const QVariant saved = co_await Navigator::pushOver(this, new BusinessEditorPage(api, business));
        if (guard && recordOf(saved) && onChanged)
            co_await onChanged();
        co_return;
    }
    if (value != QLatin1String("archive"))
        co_return;
    DialogSpec spec;
    spec.title = quorvane::tr("¿Eliminar empresa guardada?");
    spec.text = quorvane::tr("Se quitará de las sugerencias. Los viajes y documentos anteriores se conservan.");
    spec.buttons = { { quorvane::tr("Cancelar"), false }, { quorvane::tr("Eliminar"), true, true } };
    const QVariant answer = co_await showDialog(this, spec);
    if (!guard || answer != QVariant(true))
        co_return;
    QPointer<QWidget> messageArea(window());
    try {
        QCoro::Task<QJsonObject> archiving = api->post(QStringLiteral("/businesses/%1/archive").arg(id), {});
        co_await std::move(archiving);
        if (onChanged)
            co_await onChanged();
        if (messageArea) {
            showTransientMessage(messageArea, quorvane::tr("Empresa eliminada de guardadas."), quorvane::tr("Deshacer"),
                [api, business, onChanged, messageArea]() {
                    auto undo = [](QuorvaneApi *api, QJsonObject business, std::function<QCoro::Task<>()> onChanged,
                                    QPointer<QWidget> area) -> QCoro::Task<> {
                        try {
                            QCoro::Task<QJsonObject> restoring = api->post(QStringLiteral("/businesses/%1/restore")
                                                   .arg(ApiPath::segment(jsonText(business.value("id")))),
                                {});
                            co_await std::move(restoring);
                            if (onChanged)
                                co_await onChanged();
                        } catch (const std::exception &error) {
                            if (area)
                                showTransientMessage(area, UiStrings::serverError(failureText(error)));
                        }
                    };
                    undo(api, business, onChanged, messageArea);
                });
        }
    } catch (const std::exception &error) {
        if (guard && messageArea)
            showTransientMessage(messageArea, UiStrings::serverError(failureText(error)));
    }
}

// ---- SavedBusinessField ---------------------------------------------------------------------------------------

SavedBusinessField::SavedBusinessField(
    QuorvaneApi *api, const QString &label, std::optional<QString> tripId, QWidget *parent)
    : QWidget(parent), m_api(api), m_label(label), m_tripId(std::move(tripId))
{
    setObjectName(QStringLiteral("savedBusinessField"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("businessInput"));
    m_input->setMaxLength(160);
    QAction *choose
        = m_input->addAction(themedIcon(QStringLiteral("menu_book"), AppTheme::textSecondary), QLineEdit::TrailingPosition);
    choose->setObjectName(QStringLiteral("chooseSavedBusiness"));
    connect(choose, &QAction::triggered, this, [this]() { open(); });
    m_directory = textButton(new QPushButton);
    m_directory->setObjectName(QStringLiteral("savedBusinessesButton"));
    m_directory->setFocusPolicy(Qt::NoFocus);
    connect(m_directory, &QPushButton::clicked, this, [this]() { open(); });
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_messageLabel = plainLabel();
    m_messageLabel->setObjectName(QStringLiteral("businessMessage"));
    m_messageLabel->setWordWrap(true);
    m_box = new QScrollArea;
    m_box->setObjectName(QStringLiteral("businessSuggestions"));
    m_box->setWidgetResizable(true);
    m_box->setMaximumHeight(230);
    m_box->setFocusPolicy(Qt::NoFocus);
    m_list = new QWidget;
    auto *listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_box->setWidget(m_list);
    // The field's name stays above it while it holds text.
    m_caption = plainLabel();
    m_caption->setObjectName(QStringLiteral("businessCaption"));
    m_caption->setBuddy(m_input);
    column->addWidget(m_caption);
    column->addWidget(m_input);
    column->addWidget(m_directory, 0, Qt::AlignLeft);
    column->addWidget(m_progress);
    column->addWidget(m_messageLabel);
    column->addWidget(m_box);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(debounceMs);
    connect(m_debounce, &QTimer::timeout, this, [this]() { search(m_pendingText, m_generation); });
    connect(m_input, &QLineEdit::textEdited, this, &SavedBusinessField::textChanged);
    m_input->installEventFilter(this);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &SavedBusinessField::render);
    render();
}

bool SavedBusinessField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && event->type() == QEvent::FocusIn && !m_selecting)
        changed(m_input->text());
    return QWidget::eventFilter(watched, event);
}

void SavedBusinessField::textChanged(const QString &value)
{
    if (m_selecting)
        return;
    if (m_picked) {
        const QString name = text(*m_picked, "name");
        if (value.trimmed().toCaseFolded() != name.trimmed().toCaseFolded()) {
            const QJsonObject previous = *m_picked;
            m_picked.reset();
            emit cleared(previous);
        }
    }
    changed(value);
}

void SavedBusinessField::changed(const QString &value)
{
    m_debounce->stop();
    ++m_generation;
    m_options.clear();
    m_loading = false;
    m_message.reset();
    render();
    if (value.trimmed().size() >= minimumLength) {
        m_pendingText = value;
        m_debounce->start();
    }
}

QCoro::Task<> SavedBusinessField::search(QString value, int generation)
{
    QPointer<SavedBusinessField> guard(this);
    if (generation != m_generation)
        co_return;
    m_loading = true;
    render();
    try {
        QCoro::Task<QJsonArray> request = m_api->getList(businessPath(value.trimmed(), m_tripId));
        const QJsonArray answer = co_await std::move(request);
        if (!guard || generation != m_generation)
            co_return;
        m_options = jsonObjects(answer);
        m_message.reset();
    } catch (const std::exception &) {
        if (!guard || generation != m_generation)
            co_return;
        m_message
            = quorvane::tr("No se pudieron consultar las empresas guardadas. Puedes escribir los datos y reintentar.");
    }
    m_loading = false;
    render();
}

QCoro::Task<> SavedBusinessField::refreshOptions()
{
    m_debounce->stop();
    ++m_generation;
    if (m_input->text().trimmed().size() >= minimumLength) {
        QCoro::Task<> searching = search(m_input->text(), m_generation);
        co_await std::move(searching);
    }
}

void SavedBusinessField::select(const QJsonObject &record)
{
    m_debounce->stop();
    ++m_generation;
    m_selecting = true;
    m_picked = record;
    m_input->setText(text(record, "name"));
    m_input->setCursorPosition(int(m_input->text().size()));
    emit selected(record);
    m_selecting = false;
    m_options.clear();
    m_loading = false;
    m_message.reset();
    render();
    m_input->clearFocus();
}

QCoro::Task<> SavedBusinessField::open()
{
    QPointer<SavedBusinessField> guard(this);
    // A field inside a dialog: the dialog steps aside while the directory is shown over its page, and comes back
    // once the directory is left.
    QPointer<Overlay> dialog = Overlay::containing(this);
    if (dialog)
        dialog->hide();
    QCoro::Task<QVariant> pushed = Navigator::pushOver(this, new SavedBusinessesPage(m_api, m_tripId, m_input->text()));
    const QVariant chosen = co_await std::move(pushed);
    if (dialog && !dialog->isClosed()) {
        dialog->show();
        dialog->raise();
    }
    if (!guard)
        co_return;
    m_input->setFocus(Qt::OtherFocusReason);
    if (const auto record = recordOf(chosen))
        select(*record);
}

void SavedBusinessField::render()
{
    m_caption->setText(UiStrings::owned(m_label));
    m_input->setAccessibleName(UiStrings::owned(m_label));
    if (QAction *choose = m_input->findChild<QAction *>(QStringLiteral("chooseSavedBusiness")))
        choose->setToolTip(plainToolTip(quorvane::tr("Elegir empresa guardada")));
    m_directory->setText(quorvane::tr("Empresas guardadas"));
    m_progress->setVisible(m_loading);
    m_messageLabel->setText(m_message.value_or(QString()));
    m_messageLabel->setVisible(m_message.has_value());
    clearLayout(m_list);
    for (const QJsonObject &option : std::as_const(m_options)) {
        QPointer<SavedBusinessField> guard(this);
        auto *tile = new BusinessTile(
            m_api, option, !m_tripId,
            [guard, option]() {
                if (guard)
                    guard->select(option);
            },
            [guard]() -> QCoro::Task<> {
                if (guard)
                    return guard->refreshOptions();
                return []() -> QCoro::Task<> { co_return; }();
            });
        tile->setFocusPolicy(Qt::NoFocus);
        m_list->layout()->addWidget(tile);
    }
    m_box->setVisible(!m_options.isEmpty());
}

// ---- SavedBusinessesPage --------------------------------------------------------------------------------------

SavedBusinessesPage::SavedBusinessesPage(
    QuorvaneApi *api, std::optional<QString> tripId, const QString &initialQuery, QWidget *parent)
    : QWidget(parent), m_api(api), m_tripId(std::move(tripId))
{
    setObjectName(QStringLiteral("savedBusinessesPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(planningHeader(this, &m_title));
    m_create = outlinedButton(new QPushButton);
    m_create->setObjectName(QStringLiteral("newBusiness"));
    connect(m_create, &QPushButton::clicked, this, [this]() { create(); });
    m_create->setVisible(!m_tripId);
    m_query = new QLineEdit(initialQuery);
    m_query->setObjectName(QStringLiteral("businessQuery"));
    m_query->setMaxLength(180);
    connect(m_query, &QLineEdit::textEdited, this, &SavedBusinessesPage::queryEdited);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_error = planningErrorLabel();
    m_empty = plainLabel();
    m_empty->setObjectName(QStringLiteral("businessesEmpty"));
    m_empty->setWordWrap(true);
    m_list = new QWidget;
    auto *listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto *form = new FormLayout({ m_create, m_query, m_progress, m_error, m_empty, m_list });
    outer->addWidget(form, 1);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(300);
    connect(m_debounce, &QTimer::timeout, this, [this]() { load(); });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &SavedBusinessesPage::render);
    render();
    QTimer::singleShot(0, this, [this]() { load(); });
}

void SavedBusinessesPage::queryEdited()
{
    m_debounce->stop();
    ++m_generation;
    m_items.clear();
    render();
    m_debounce->start();
}

QCoro::Task<> SavedBusinessesPage::load()
{
    QPointer<SavedBusinessesPage> guard(this);
    const int generation = ++m_generation;
    m_loading = true;
    render();
    try {
        QCoro::Task<QJsonArray> request = m_api->getList(businessPath(m_query->text().trimmed(), m_tripId));
        const QJsonArray answer = co_await std::move(request);
        if (!guard || generation != m_generation)
            co_return;
        m_items = jsonObjects(answer);
        m_errorText.reset();
    } catch (const std::exception &error) {
        if (!guard || generation != m_generation)
            co_return;
        m_errorText = failureText(error);
    }
    m_loading = false;
    render();
}

QCoro::Task<> SavedBusinessesPage::create()
{
    QPointer<SavedBusinessesPage> guard(this);
    const QVariant saved = co_await Navigator::pushOver(this, new BusinessEditorPage(m_api, std::nullopt));
    if (!guard || !recordOf(saved))
        co_return;
    m_query->clear();
    co_await load();
}

void SavedBusinessesPage::render()
{
    m_title->setText(quorvane::tr("Empresas guardadas"));
    m_create->setText(quorvane::tr("Nueva empresa"));
    m_query->setPlaceholderText(quorvane::tr("Empresa, dirección o CIF/NIF"));
    m_progress->setVisible(m_loading);
    showPlanningError(m_error, m_errorText);
    m_empty->setText(
        quorvane::tr("Todavía no hay empresas para esta búsqueda. Se guardan al crear viajes y documentos."));
    m_empty->setVisible(!m_loading && m_items.isEmpty() && !m_errorText);
    clearLayout(m_list);
    for (const QJsonObject &item : std::as_const(m_items)) {
        QPointer<SavedBusinessesPage> guard(this);
        auto *tile = new BusinessTile(
            m_api, item, !m_tripId,
            [guard, item]() {
                if (guard)
                    popWith(guard, recordVariant(item));
            },
            [guard]() -> QCoro::Task<> {
                if (guard)
                    return guard->load();
                return []() -> QCoro::Task<> { co_return; }();
            });
        m_list->layout()->addWidget(new SoftCard(tile, 4));
    }
}

// ---- BusinessEditorPage ---------------------------------------------------------------------------------------

BusinessEditorPage::BusinessEditorPage(QuorvaneApi *api, std::optional<QJsonObject> business, QWidget *parent)
    : QWidget(parent), m_api(api), m_business(std::move(business))
{
    setObjectName(QStringLiteral("businessEditorPage"));
    const QJsonObject record = m_business.value_or(QJsonObject {});
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(planningHeader(this, &m_title));
    auto line = [](const QString &name, const QString &value, int limit) {
        auto *input = new QLineEdit(value);
        input->setObjectName(name);
        input->setMaxLength(limit);
        return input;
    };
    m_name = line(QStringLiteral("businessNameInput"), text(record, "name"), 160);
    m_legalName = line(QStringLiteral("legalNameInput"), text(record, "legal_name"), 160);
    m_address = new AddressField(api);
    m_address->input()->setText(text(record, "address"));
    m_fiscalAddress = line(QStringLiteral("fiscalAddressInput"), text(record, "fiscal_address"), 350);
    m_taxId = line(QStringLiteral("taxIdInput"), text(record, "tax_id"), 32);
    m_telephone = line(QStringLiteral("telephoneInput"), text(record, "telephone"), 40);
    m_pinnedLat = coordinate(record.value(QStringLiteral("lat")));
    m_pinnedLng = coordinate(record.value(QStringLiteral("lng")));
    m_pinnedAddress = m_address->input()->text();
    connect(m_address, &AddressField::selected, this, [this](const QJsonObject &suggestion) {
        m_pinnedLat = coordinate(suggestion.value(QStringLiteral("lat")));
        m_pinnedLng = coordinate(suggestion.value(QStringLiteral("lng")));
        m_pinnedAddress = m_address->input()->text();
    });
    m_error = planningErrorLabel();
    auto *form = new FormLayout({ m_name, m_legalName, m_address, m_fiscalAddress, m_taxId, m_telephone, m_error });
    outer->addWidget(form, 1);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_save = outlinedButton(new QPushButton);
    m_save->setObjectName(QStringLiteral("saveBusiness"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    outer->addWidget(m_progress);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 4, 16, 16);
    bottom->addWidget(m_save);
    outer->addLayout(bottom);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &BusinessEditorPage::render);
    render();
}

QJsonObject BusinessEditorPage::body() const
{
    const bool pinned = m_address->input()->text() == m_pinnedAddress && m_pinnedLat && m_pinnedLng;
    return QJsonObject {
        { "name", m_name->text().trimmed() },
        { "legal_name", trimmedOrNull(m_legalName) },
        { "fiscal_address", trimmedOrNull(m_fiscalAddress) },
        { "address", m_address->input()->text().trimmed() },
        { "tax_id", trimmedOrNull(m_taxId) },
        { "telephone", trimmedOrNull(m_telephone) },
        { "lat", pinned ? QJsonValue(*m_pinnedLat) : QJsonValue() },
        { "lng", pinned ? QJsonValue(*m_pinnedLng) : QJsonValue() },
    };
}

QCoro::Task<> BusinessEditorPage::save()
{
    if (m_saving)
        co_return;
    if (m_name->text().trimmed().size() < 2 || m_address->input()->text().trimmed().size() < 3) {
        m_errorText = quorvane::tr("Completa el nombre y la dirección.");
        render();
        co_return;
    }
    QPointer<BusinessEditorPage> guard(this);
    m_saving = true;
    m_errorText.reset();
    render();
    try {
        QCoro::Task<QJsonObject> request = m_business
            ? m_api->patch(QStringLiteral("/businesses/%1").arg(ApiPath::segment(text(*m_business, "id"))), body())
            : m_api->post(QStringLiteral("/businesses"), body());
        const QJsonObject answer = co_await std::move(request);
        if (!guard)
            co_return;
        m_saving = false;
        popWith(this, recordVariant(answer));
        co_return;
    } catch (const std::exception &error) {
        if (!guard)
            co_return;
        m_errorText = failureText(error);
    }
    m_saving = false;
    render();
}

void BusinessEditorPage::render()
{
    m_title->setText(m_business ? quorvane::tr("Editar empresa") : quorvane::tr("Nueva empresa"));
    m_name->setPlaceholderText(quorvane::tr("Nombre de la empresa / almacén"));
    m_legalName->setPlaceholderText(quorvane::tr("Denominación fiscal (opcional)"));
    m_fiscalAddress->setPlaceholderText(quorvane::tr("Domicilio fiscal (si difiere)"));
    m_taxId->setPlaceholderText(quorvane::tr("CIF/NIF de la empresa (opcional)"));
    m_telephone->setPlaceholderText(quorvane::tr("Teléfono del almacén (opcional)"));
    showPlanningError(m_error, m_errorText);
    m_progress->setVisible(m_saving);
    m_save->setText(m_saving ? quorvane::tr("Guardando…") : quorvane::tr("Guardar"));
    m_save->setEnabled(!m_saving);
}

bool SavedBusinessField::searchPending() const
{
    return m_debounce->isActive();
}

} // namespace quorvane
