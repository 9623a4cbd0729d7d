#pragma once

#include <QByteArray>
#include <QString>

namespace quorvane {

// A multipart/form-data body built in memory. The client sends it as one body that can be read only once, so that
// the HTTP layer can never send an upload a second time on its own after a dropped connection.
class MultipartForm
{
public:
    MultipartForm();

    void addField(const QString &name, const QString &value);
    // `mimeType` "type/subtype"; a value without "/" becomes that type with the subtype "octet-stream".
    void addFile(const QString &name, const QString &fileName, const QString &mimeType, const QByteArray &bytes);

    // "multipart/form-data; boundary=..."
    QByteArray contentType() const;
    // The whole body, closing boundary included.
    QByteArray body() const;

    // The content type a file part gets for a MIME type.
    static QByteArray partContentType(const QString &mimeType);

private:
    void openPart(const QString &name, const QString *fileName);

    QByteArray m_boundary;
    QByteArray m_body;
};

} // namespace quorvane
