// Reads a style through the style reader, from the document to its sources, with every download answered in
// process: the input is split at each "\0--\0" (no JSON text holds a NUL); the first part answers the style
// document, each later download takes the next part in request order, and downloads beyond the parts get 404. The style
// cache is kept out (its folder cannot be made), so every input is read afresh.

#include "provider/http_client.h"
#include "style/logger.h"
#include "style/style.h"
#include "style/style_reader.h"

#include "fuzz/support/memory_reply.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Answers every request from the parts of the current input.
class AnswerNetwork : public QNetworkAccessManager
{
public:
    QList<QByteArray> parts;
    qsizetype next = 0;

protected:
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        std::optional<QByteArray> body;
        if (next < parts.size())
            body = parts[next++];
        return new fuzzsupport::MemoryReply(request, body ? 200 : 404, body.value_or(QByteArray()), this);
    }
};

QCoro::Task<> readStyle(vme::StyleReader *reader, bool *done)
{
    try {
        auto style = co_await reader->read();
        (void)vme::StyleReader::fontStacks(nlohmann::ordered_json::object());
        style->dispose();
    } catch (const std::exception &) {
        // A style that cannot be read fails with the reader's exception or the load's error.
    }
    *done = true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The engine's caches live below the application data folder: one that cannot be created keeps them out.
    setenv("XDG_DATA_HOME", "/proc/quorvane-fuzz-no-cache", 1);
    setenv("HOME", "/proc/quorvane-fuzz-no-cache", 1);
    static int qtArgc = 1;
    static char name[] = "fuzz_style_reader";
    static char *qtArgv[] = { name, nullptr };
    new QCoreApplication(qtArgc, qtArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace std::chrono_literals;
    static AnswerNetwork *network = new AnswerNetwork;
    static const QByteArray separator("\0--\0", 4);
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    network->parts.clear();
    for (qsizetype from = 0;;) {
        const qsizetype at = input.indexOf(separator, from);
        network->parts.append(input.mid(from, at < 0 ? -1 : at - from));
        if (at < 0)
            break;
        from = at + separator.size();
    }
    network->next = 0;
    auto client = std::make_shared<vme::HttpClient>(vme::HttpOptions {}, network);
    vme::CollectingLogger logger;
    vme::StyleReader reader(
        QStringLiteral("https://tiles.example/styles/style.json"), {}, logger, client, 43200s, QStringLiteral("es"));
    bool done = false;
    auto task = readStyle(&reader, &done);
    // Every answer arrives from the event loop; a read that never ends is reported by the fuzzer's time-out.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    client->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
