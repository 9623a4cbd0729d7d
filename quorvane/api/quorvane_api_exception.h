#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

namespace quorvane {

// Every failure of a backend call. `message` is the text to show (a client text already translated, or the
// backend's own text); screens display toString().
class QuorvaneApiException : public std::exception
{
public:
    explicit QuorvaneApiException(QString message, std::optional<int> status = std::nullopt,
        std::optional<qint64> retryAfter = std::nullopt, std::optional<QJsonObject> detail = std::nullopt);

    QString message;
    // HTTP status of the answer; 409 when the session changed during the request; none for local failures.
    std::optional<int> status;
    // Seconds: the answer's retry-after header, or the time left of a running cooldown.
    std::optional<qint64> retryAfter;
    // The backend's `detail` object, or an object with the one key `validation_errors`.
    std::optional<QJsonObject> detail;

    // The text to show, in the interface language.
    QString toString() const;
    const char *what() const noexcept override;

private:
    QByteArray m_what;
};

// A request that got no answer: the connection failed, the deadline passed, the request was aborted, TLS failed
// or a redirect to another origin was refused. `message` is the HTTP client's own (untranslated) text; toString()
// shows the generic error text for it.
class QuorvaneTransportException : public QuorvaneApiException
{
public:
    enum class Kind {
        Connection, // refused, reset, closed or unreachable: the one kind a GET is retried after
        Timeout, // the client's own deadline passed and the request was aborted
        Aborted, // aborted by its abort trigger (the live reads)
        Tls, // the certificate or the handshake was refused
        RedirectRefused, // the answer pointed to another origin
        Closed, // the client was closed
        Other,
    };

    QuorvaneTransportException(Kind kind, int networkError, QString message);

    Kind kind;
    int networkError; // QNetworkReply::NetworkError
};

// The text to show for any failure: a backend call's own text (QuorvaneApiException::toString), or the generic
// error text for anything else.
QString failureText(const std::exception &error);

} // namespace quorvane
