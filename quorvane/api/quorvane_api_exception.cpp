/*
 * Turns failed backend calls into text for the interface. An exception carries the raw message and
 * an optional detail object, and the server's texts are translated only when toString() is called.
 * There, known reasons listed under validation_errors win, then the description of an already
 * parked trailer, and last the translation of the message alone. failureText() is the entry for
 * any std::exception and leads backend failures to toString().
 */
#include "quorvane/api/quorvane_api_exception.h"

#include "quorvane/i18n/ui_strings.h"

#include <QJsonArray>

namespace quorvane {

// m_what is built from the member, because the parameter of the same name has already been moved
// from; this needs message to stay declared before m_what. A later change to message does not
// reach what().
QuorvaneApiException::QuorvaneApiException(
    QString message, std::optional<int> status, std::optional<qint64> retryAfter, std::optional<QJsonObject> detail)
    : message(std::move(message)),
      status(status),
      retryAfter(retryAfter),
      detail(std::move(detail)),
      m_what(this->message.toUtf8())
{ }

const char *QuorvaneApiException::what() const noexcept
{
    return m_what.constData();
}

namespace {

QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers go through the integer overload, so 1234567 stays "1234567", where the
        // double overload would give "1.23457e+06".
        if (number == qint64(number))
            return QString::number(qint64(number));
        return QString::number(number);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// The reasons of a refused form that the translation table knows (the backend's own refusals, such as an overlapping
// leave request), in the current language; technical texts of a validation list are left out.
QStringList knownValidationReasons(const QJsonObject &detail)
{
    QStringList reasons;
    const QJsonValue errors = detail.value(QLatin1String("validation_errors"));
    if (!errors.isArray())
        return reasons;
    // The text shown for an empty message serves as the mark of an unknown reason, which the loop
    // skips.
    const QString generic = UiStrings::serverError(QString());
    for (const QJsonValue &item : errors.toArray()) {
        const QString text = jsonText(item.toObject().value(QLatin1String("message"))).trimmed();
        if (text.isEmpty())
            continue;
        const QString shown = UiStrings::serverError(text);
        if (shown != generic && !reasons.contains(shown))
            reasons.append(shown);
    }
    return reasons;
}

} // namespace

QString QuorvaneApiException::toString() const
{
    if (detail) {
        if (const QStringList reasons = knownValidationReasons(*detail); !reasons.isEmpty())
            return reasons.join(QLatin1Char('\n'));
    }
    if (!detail || detail->value(QLatin1String("code")).toString() != QLatin1String("trailer_already_parked"))
        return UiStrings::serverError(message);

    // A trailer that is already parked elsewhere: say where, at which dock and in which state.
    const QJsonObject &d = *detail;
    const QString plate = jsonText(d.value(QLatin1String("trailer_plate")));
    QString place = jsonText(d.value(QLatin1String("parking_name")));
    // jsonText() gives an empty string for a missing or null value, so the address steps in for
    // those as well as for an empty name.
    if (place.isEmpty())
        place = jsonText(d.value(QLatin1String("parking_address")));
    const QString dock = jsonText(d.value(QLatin1String("dock")));
    QString text = quorvane::tr("El remolque {0} ya está registrado en {1}.", plate, place);
    if (!dock.isEmpty())
        text += QStringLiteral(" · ") + quorvane::tr("Muelle {0}", dock);
    const QString loadState = d.value(QLatin1String("load_state")).toString();
    if (loadState == QLatin1String("loaded"))
        text += QStringLiteral(" · ") + quorvane::tr("Cargado");
    else if (loadState == QLatin1String("empty"))
        text += QStringLiteral(" · ") + quorvane::tr("Vacío");
    return text;
}

QuorvaneTransportException::QuorvaneTransportException(Kind kind, int networkError, QString message)
    : QuorvaneApiException(std::move(message)), kind(kind), networkError(networkError)
{ }

QString failureText(const std::exception &error)
{
    // The cast also matches QuorvaneTransportException, which derives from QuorvaneApiException.
    if (const auto *api = dynamic_cast<const QuorvaneApiException *>(&error))
        return api->toString();
    return UiStrings::serverError(QString::fromUtf8(error.what()));
}

} // namespace quorvane
