/*
 * Sends one request and copies the outcome into a ClientReply, so a test never has to own a
 * QNetworkReply. sendRequest() processes events while it waits, so timers and other replies on the
 * thread go on meanwhile.
 */
#include "test_client.h"

#include "support/fake_backend.h"

#include <QHttpMultiPart>
#include <QNetworkRequest>
#include <QTest>

namespace quorvane::test {

QByteArray ClientReply::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

ClientReply sendRequest(QNetworkAccessManager &manager, const QByteArray &verb, const QUrl &url, const QByteArray &body,
    const ClientOptions &options, QHttpMultiPart *multipart, int waitMs)
{
    QNetworkRequest request(url);
    if (options.trustFake)
        request.setSslConfiguration(fakeBackendSslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, options.redirectPolicy);
    if (options.transferTimeoutMs > 0)
        request.setTransferTimeout(options.transferTimeoutMs);
    for (const auto &[name, value] : options.headers)
        request.setRawHeader(name, value);

    QNetworkReply *reply = multipart ? manager.sendCustomRequest(request, verb, multipart)
                                     : manager.sendCustomRequest(request, verb, body);
    if (multipart)
        multipart->setParent(reply);
    ClientReply result;
    // Only records the errors. Without a call to ignoreSslErrors() an untrusted certificate still
    // fails the request.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
        [&result](const QList<QSslError> &errors) { result.sslErrors += errors; });
    result.finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, waitMs);
    // Aborting finishes the reply with an error, so the fields below can be read after a timeout
    // too.
    if (!result.finished)
        reply->abort();
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply may already be closed, and reading a closed device only yields a warning.
    if (reply->isOpen())
        result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    delete reply;
    return result;
}

} // namespace quorvane::test
