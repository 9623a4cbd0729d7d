/*
 * Decides whether a stop step may be recorded, and sends it. For the start of a loading it first
 * reads the trip's cartas: a list with entries lets the step through, an empty one puts the choice
 * to the driver, and the answer becomes Record, CreateCarta or Cancel. The check itself posts
 * nothing; a caller runs it first and calls postStopProgress() only on Record. A failed request
 * leaves either coroutine as an exception, which the caller has to catch.
 */
#include "quorvane/trips/stop_step.h"

#include "platform/dialogs.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trip_records/stop_progress.h"

#include <QJsonArray>
#include <QPointer>
#include <QWidget>

namespace quorvane {

namespace {

DialogSpec cartaDialog()
{
    DialogSpec spec;
    spec.title = quorvane::tr("Documentación antes de cargar");
    spec.text = quorvane::tr("Crea la carta de porte antes de empezar la carga, o confirma que ya dispones del "
                             "documento de transporte emitido fuera de Quorvane. Después de iniciar la carga no se "
                             "puede crear una carta inicial con fecha anterior.");
    // The values are what checkCartaBeforeStep() reads back: false asks for the carta first, true
    // confirms an outside document.
    spec.buttons.append(DialogButton { quorvane::tr("Crear carta de porte"), false });
    spec.buttons.append(DialogButton { quorvane::tr("Ya dispongo del documento"), true, true });
    return spec;
}

QJsonObject progressBody(const QString &action)
{
    return QJsonObject { { QStringLiteral("action"), action } };
}

} // namespace

bool needsCartaCheck(const QJsonObject &stop, const QString &action)
{
    return action == StopAction::start && jsonText(stop.value(QStringLiteral("kind"))) == QLatin1String("load");
}

QCoro::Task<CartaCheck> checkCartaBeforeStep(QWidget *context, QuorvaneApi *api, QString tripId, QJsonObject stop,
    QString action, std::function<bool()> stillShown)
{
    if (!needsCartaCheck(stop, action))
        co_return CartaCheck::Record;
    // The screen can be deleted while the read is suspended; the guard then turns null and no
    // dialog is opened over it.
    QPointer<QWidget> guard(context);
    const QJsonArray documents = co_await api->getList(tripPath(tripId, QStringLiteral("/deca")));
    if (!documents.isEmpty())
        co_return CartaCheck::Record;
    // Nobody is left to ask: a loading never starts without the driver's answer.
    if (!guard || (stillShown && !stillShown()))
        co_return CartaCheck::Cancel;
    DialogSpec spec = cartaDialog();
    const QVariant answer = co_await showDialog(context, spec);
    // The type is tested before the value: toBool() alone would turn a dismissed dialog into the
    // false of "Crear carta de porte".
    if (answer.typeId() != QMetaType::Bool)
        co_return CartaCheck::Cancel;
    co_return answer.toBool() ? CartaCheck::Record : CartaCheck::CreateCarta;
}

QCoro::Task<> postStopProgress(QuorvaneApi *api, QString tripId, QString stopId, QString action)
{
    const QString path
        = tripPath(tripId, QStringLiteral("/stops/") + ApiPath::segment(stopId) + QStringLiteral("/progress"));
    co_await api->post(path, progressBody(action));
}

} // namespace quorvane
