#pragma once

// A minimal blocking HTTP client for the support self-tests (waits by processing events, like QTRY_VERIFY).

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QUrl>

class QHttpMultiPart;

namespace quorvane::test {

struct ClientReply
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0; // 0 when no answer came
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QList<QSslError> sslErrors;

    QByteArray header(const QByteArray &name) const;
};

struct ClientOptions
{
    bool trustFake = true; // add the fakes' CA to the request's trust store
    int transferTimeoutMs = 0;
    QNetworkRequest::RedirectPolicy redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy;
    QList<QPair<QByteArray, QByteArray>> headers;
};

ClientReply sendRequest(QNetworkAccessManager &manager, const QByteArray &verb, const QUrl &url,
    const QByteArray &body = {}, const ClientOptions &options = {}, QHttpMultiPart *multipart = nullptr,
    int waitMs = 15000);

} // namespace quorvane::test
