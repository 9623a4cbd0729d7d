/*
 * Implements a page driven by named callbacks. setCallback() stores a function and makes one
 * button for it; a press goes through pressed(), which asks the argument function of that name for
 * a value and gives it to runCallback(). setRecordButtons() keeps a second list whose buttons skip
 * pressed() and hand over their own record. Functions, arguments and buttons sit in separate
 * hashes under the callback's name, so a callback can be replaced without touching its button. The
 * free functions at the end wrap and unwrap the values that pass through QVariant.
 */
#include "quorvane/shell/shell_stand_ins.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"

#include "platform/navigator.h"

#include "quorvane/json_values.h"
#include "quorvane/ui/text_line.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace quorvane {

ShellStandInPage::ShellStandInPage(const QString &objectName, const QString &titleKey, QWidget *parent, bool closable)
    : QWidget(parent), m_titleKey(titleKey)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    m_title = plainLabel();
    QFont font = m_title->font();
    font.setPixelSize(AppTheme::headlineSize);
    font.setBold(true);
    m_title->setFont(font);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    // Pairs with the stretch added after the button box: together they keep the content in the
    // vertical middle.
    layout->addStretch(1);
    layout->addWidget(m_title);
    // The records the page lists (the members of a directory), each a button; scrolled when long.
    auto *records = new QScrollArea;
    records->setObjectName(QStringLiteral("standInRecords"));
    // Lets the scroll area resize the box to its contents and the available width; otherwise the
    // box would not follow the buttons added later.
    records->setWidgetResizable(true);
    records->setFrameShape(QFrame::NoFrame);
    m_recordBox = new QWidget;
    auto *recordColumn = new QVBoxLayout(m_recordBox);
    recordColumn->setContentsMargins(0, 0, 0, 0);
    // Keeps the record buttons at the top. setRecordButtons() relies on this stretch being the
    // last item of the column.
    recordColumn->addStretch(1);
    records->setWidget(m_recordBox);
    // Hidden until setRecordButtons() has at least one record to show.
    records->hide();
    m_records = records;
    // A stretch of 3 against 1 above and 1 below gives a visible list most of the spare height.
    layout->addWidget(records, 3);
    m_buttonBox = new QWidget;
    auto *buttons = new QVBoxLayout(m_buttonBox);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_buttonBox);
    layout->addStretch(1);
    // Without this button m_close stays null, which retranslate() checks for.
    if (closable) {
        m_close = new QPushButton;
        m_close->setObjectName(QStringLiteral("standInClose"));
        connect(m_close, &QPushButton::clicked, this, [this]() {
            // Pops only while this page is the current one, so the click cannot close a different
            // page lying on top of it.
            if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
                navigator->pop();
        });
        layout->addWidget(m_close, 0, Qt::AlignRight);
    }
    // Gives the title and the close button their first text, so it must come after both are
    // created.
    retranslate();
    // With this page as the context object, the connection ends when the page is destroyed.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { retranslate(); });
}

void ShellStandInPage::setValue(const char *name, const QVariant &value)
{
    // A property not yet set reads as an invalid QVariant, so the first real value differs and is
    // written; equal values after that are not.
    if (property(name) != value)
        setProperty(name, value);
}

ShellStandInPage *ShellStandInPage::pushed(const QString &objectName, const QString &titleKey)
{
    // The page has no parent here, so the caller must pass it to something that takes ownership.
    return new ShellStandInPage(objectName, titleKey, nullptr, true);
}

void ShellStandInPage::setCallback(const QString &name, Callback callback)
{
    // An empty function unregisters the name. take() gives null when there is no button, and
    // deleting null does nothing. The argument function is kept and applies again if the name is
    // registered later.
    if (!callback) {
        m_callbacks.remove(name);
        delete m_buttons.take(name);
        return;
    }
    m_callbacks.insert(name, std::move(callback));
    // The button of an earlier registration stays as it is: its connection captured the name, not
    // the function, so the next press looks up the new callback.
    if (m_buttons.contains(name))
        return;
    auto *button = new QPushButton(callbackLabel(name));
    button->setObjectName(QStringLiteral("standIn-") + name);
    button->setMinimumWidth(220);
    connect(button, &QPushButton::clicked, this, [this, name]() { pressed(name); });
    // Buttons appear in the order their callbacks were first registered.
    m_buttonBox->layout()->addWidget(button);
    m_buttons.insert(name, button);
}

void ShellStandInPage::setArgument(const QString &name, std::function<QVariant()> argument)
{
    m_arguments.insert(name, std::move(argument));
}

void ShellStandInPage::setRecordButtons(const QString &callbackName, const QJsonArray &records, const QString &labelKey)
{
    QList<QJsonObject> listed;
    QStringList ids;
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QString id = jsonText(record.value(QStringLiteral("id")));
        // Drops records without an id and repeats of an id already seen. Ids 4, 4, none and 9 give
        // two buttons, for 4 and 9, the first with the earlier record. "ids" and "listed" grow
        // together, so the same index means the same record in both.
        if (id.isEmpty() || ids.contains(id))
            continue;
        ids << id;
        listed << record;
    }
    // The constructor gave this box a QVBoxLayout, which is what makes the static cast valid.
    auto *column = static_cast<QVBoxLayout *>(m_recordBox->layout());
    // The comparison includes the order: going from 4, 9 to 9, 4 makes the buttons again, while a
    // changed label on the same ids does not.
    if (ids != m_recordIds) {
        // Another list: the buttons are made again, in the list's order.
        qDeleteAll(m_recordButtons);
        // The pointers left in the list are dangling after the deletion, so it is emptied before
        // new buttons are added.
        m_recordButtons.clear();
        for (const QString &id : ids) {
            auto *button = new QPushButton;
            button->setObjectName(QStringLiteral("standInRecord-") + id);
            // Inserts before the trailing stretch. With two buttons and the stretch the count is
            // 3, so the next button goes to index 2.
            column->insertWidget(column->count() - 1, button);
            m_recordButtons << button;
        }
        m_recordIds = ids;
    }
    // The same list: the labels and records are updated in place.
    for (qsizetype i = 0; i < listed.size(); ++i) {
        // The index is valid because there is one button per listed id, either just made or kept
        // from an equal list.
        QPushButton *button = m_recordButtons[i];
        button->setText(jsonText(listed[i].value(labelKey)));
        // Removes the connection of the previous call. Without this each update would add one
        // more, and a single click would run the callback several times.
        button->disconnect(this);
        // The record is captured by value, so a click hands over the record of the latest update
        // even after the caller's array is gone.
        connect(button, &QPushButton::clicked, this,
            [this, callbackName, record = listed[i]]() { runCallback(callbackName, record); });
    }
    m_records->setVisible(!m_recordButtons.isEmpty());
}

void ShellStandInPage::pressed(const QString &name) const
{
    const auto argument = m_arguments.constFind(name);
    // The argument function is called here, at the press, so it can return current data. A name
    // without one passes an invalid QVariant.
    runCallback(name, argument == m_arguments.constEnd() ? QVariant() : argument.value()());
}

QStringList ShellStandInPage::callbackNames() const
{
    QStringList names = m_callbacks.keys();
    // QHash keeps no defined order, so sorting makes the result the same from call to call.
    names.sort();
    return names;
}

bool ShellStandInPage::runCallback(const QString &name, const QVariant &argument) const
{
    const auto it = m_callbacks.constFind(name);
    // The returned flag only tells whether the name was registered, not whether the callback
    // achieved something.
    if (it == m_callbacks.constEnd())
        return false;
    // A copy: the callback may replace or remove itself, or close the page.
    const Callback callback = it.value();
    callback(argument);
    return true;
}

void ShellStandInPage::retranslate()
{
    m_title->setText(quorvane::tr(m_titleKey));
    if (m_close)
        m_close->setText(quorvane::tr("Cerrar"));
    // The record buttons are left out because their labels are data, not translated text.
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it)
        it.value()->setText(callbackLabel(it.key()));
}

// The table is built once, on the first call, and maps names to functions instead of texts. Each
// call therefore translates into the current language; stored texts would stay in the language of
// the first call. A new callback name needs an entry here to get a label of its own.
QString ShellStandInPage::callbackLabel(const QString &name)
{
    // What each callback does, as its button says it.
    static const QHash<QString, std::function<QString()>> labels {
        { QStringLiteral("addTrip"), [] { return quorvane::tr("Añadir viaje"); } },
        { QStringLiteral("back"), [] { return quorvane::tr("Atrás"); } },
        { QStringLiteral("billing"), [] { return quorvane::tr("Facturación"); } },
        { QStringLiteral("calendar"), [] { return quorvane::tr("Calendario"); } },
        { QStringLiteral("call"), [] { return quorvane::tr("Llamar"); } },
        { QStringLiteral("chat"), [] { return quorvane::tr("Chat"); } },
        { QStringLiteral("choosePhoto"), [] { return quorvane::tr("Cambiar foto de perfil"); } },
        { QStringLiteral("closeTrip"), [] { return quorvane::tr("Cerrar viaje"); } },
        { QStringLiteral("changed"), [] { return quorvane::tr("Actualizar viaje"); } },
        { QStringLiteral("completed"), [] { return quorvane::tr("Completar viaje"); } },
        { QStringLiteral("contractorDocuments"), [] { return quorvane::tr("Documentos del autónomo"); } },
        { QStringLiteral("createAccount"), [] { return quorvane::tr("Crear cuenta"); } },
        { QStringLiteral("documents"), [] { return quorvane::tr("Documentos del viaje"); } },
        { QStringLiteral("documentsTab"), [] { return quorvane::tr("Documentos"); } },
        { QStringLiteral("editTrip"), [] { return quorvane::tr("Editar viaje"); } },
        { QStringLiteral("incident"), [] { return quorvane::tr("Ver incidencia"); } },
        { QStringLiteral("incidentChooser"), [] { return quorvane::tr("Incidencias"); } },
        { QStringLiteral("inviteContractor"), [] { return quorvane::tr("Invitar autónomo"); } },
        { QStringLiteral("notifications"), [] { return quorvane::tr("Notificaciones"); } },
        { QStringLiteral("onSave"), [] { return quorvane::tr("Guardar"); } },
        { QStringLiteral("onSaved"), [] { return quorvane::tr("Guardar"); } },
        { QStringLiteral("openAtExtras"), [] { return quorvane::tr("Ver extras"); } },
        { QStringLiteral("openConversation"), [] { return quorvane::tr("Abrir conversación"); } },
        { QStringLiteral("openConversationAt"), [] { return quorvane::tr("Abrir mensaje"); } },
        { QStringLiteral("openDeCA"), [] { return quorvane::tr("Carta de porte"); } },
        { QStringLiteral("openDeposits"), [] { return quorvane::tr("Depósitos"); } },
        { QStringLiteral("openInvoice"), [] { return quorvane::tr("Factura"); } },
        { QStringLiteral("openMember"), [] { return quorvane::tr("Abrir perfil"); } },
        { QStringLiteral("openProfile"), [] { return quorvane::tr("Abrir perfil"); } },
        { QStringLiteral("openTrip"), [] { return quorvane::tr("Abrir viaje"); } },
        { QStringLiteral("ownSettings"), [] { return quorvane::tr("Ajustes"); } },
        { QStringLiteral("profileChanged"), [] { return quorvane::tr("Guardar perfil"); } },
        { QStringLiteral("receivedPins"), [] { return quorvane::tr("Direcciones recibidas"); } },
        { QStringLiteral("refresh"), [] { return quorvane::tr("Actualizar"); } },
        { QStringLiteral("reportIncident"), [] { return quorvane::tr("Notificar incidencia"); } },
        { QStringLiteral("showChats"), [] { return quorvane::tr("Chat"); } },
        { QStringLiteral("showNotifications"), [] { return quorvane::tr("Notificaciones"); } },
        { QStringLiteral("showOffers"), [] { return quorvane::tr("Ofertas"); } },
        { QStringLiteral("showProfile"), [] { return quorvane::tr("Perfil"); } },
        { QStringLiteral("showTripAlbaran"), [] { return quorvane::tr("Documentos del viaje"); } },
        { QStringLiteral("showTripIncidents"), [] { return quorvane::tr("Incidencias del viaje"); } },
        { QStringLiteral("settings"), [] { return quorvane::tr("Ajustes"); } },
        { QStringLiteral("signOut"), [] { return quorvane::tr("Cerrar sesión"); } },
        { QStringLiteral("startGuide"), [] { return quorvane::tr("Guía de inicio"); } },
        { QStringLiteral("summary"), [] { return quorvane::tr("Resumen"); } },
        { QStringLiteral("tripDocuments"), [] { return quorvane::tr("Documentos del viaje"); } },
        { QStringLiteral("tripIncidents"), [] { return quorvane::tr("Incidencias del viaje"); } },
        { QStringLiteral("unreadCount"), [] { return quorvane::tr("Actualizar no leídas"); } },
        { QStringLiteral("urgentMessage"), [] { return quorvane::tr("Mensaje urgente"); } },
        { QStringLiteral("vacation"), [] { return quorvane::tr("Ver vacaciones"); } },
    };
    const auto it = labels.constFind(name);
    // A callback without its own label is named by the page's general action.
    return it == labels.constEnd() ? quorvane::tr("Abrir") : it.value()();
}

QVariant standInObject(QObject *object)
{
    // The variant holds a plain pointer: it neither owns the object nor notices its destruction.
    return QVariant::fromValue(object);
}

std::optional<QJsonObject> standInRecord(const QVariant &value)
{
    // The exact type is tested because toJsonObject() gives an empty object for unsuitable values,
    // which would hide the difference between an empty record and no record. A string or an
    // invalid variant falls through to nullopt.
    if (value.typeId() == QMetaType::QJsonObject)
        return value.toJsonObject();
    if (value.typeId() == QMetaType::QVariantMap)
        return QJsonObject::fromVariantMap(value.toMap());
    return std::nullopt;
}

} // namespace quorvane
