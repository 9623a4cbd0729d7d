#include "quorvane/api/multipart_form.h"

#include <QRandomGenerator>

namespace quorvane {

namespace {

// A name or file name inside a quoted Content-Disposition parameter: quotes and line breaks are percent-encoded,
// so that a file name can never end the parameter or add a header line of its own.
QByteArray quoted(const QString &value)
{
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        if (c == '"')
            out.append("%22");
        else if (c == '\r')
            out.append("%0D");
        else if (c == '\n')
            out.append("%0A");
        else
            out.append(c);
    }
    out.append('"');
    return out;
}

// One token of a content type: printable ASCII without spaces, separators of header syntax or line breaks.
QByteArray token(const QString &value)
{
    QByteArray out;
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u > 0x20 && u < 0x7f && u != '"' && u != ';' && u != ',' && u != '\\')
            out.append(char(u));
    }
    return out;
}

} // namespace

MultipartForm::MultipartForm()
{
    const quint64 high = QRandomGenerator::global()->generate64();
    const quint64 low = QRandomGenerator::global()->generate64();
    m_boundary = "----quorvane-" + QByteArray::number(high, 16) + QByteArray::number(low, 16);
}

void MultipartForm::openPart(const QString &name, const QString *fileName)
{
    m_body += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=" + quoted(name);
    if (fileName)
        m_body += "; filename=" + quoted(*fileName);
    m_body += "\r\n";
}

void MultipartForm::addField(const QString &name, const QString &value)
{
    openPart(name, nullptr);
    m_body += "\r\n" + value.toUtf8() + "\r\n";
}

void MultipartForm::addFile(
    const QString &name, const QString &fileName, const QString &mimeType, const QByteArray &bytes)
{
    openPart(name, &fileName);
    m_body += "Content-Type: " + partContentType(mimeType) + "\r\n";
    m_body += "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n";
    m_body += bytes;
    m_body += "\r\n";
}

QByteArray MultipartForm::partContentType(const QString &mimeType)
{
    const qsizetype slash = mimeType.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return token(mimeType) + "/octet-stream";
    return token(mimeType.left(slash)) + '/' + token(mimeType.mid(slash + 1));
}

QByteArray MultipartForm::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

QByteArray MultipartForm::body() const
{
    return m_body + "--" + m_boundary + "--\r\n";
}

} // namespace quorvane
