/*
 * Runs two JSON reads concurrently. A settle() coroutine per read writes its answer or exception
 * into a shared ReadPair and signals, while the caller's coroutine checks that state after each
 * wake-up. Shared ownership lets the slower read finish even when the caller has already left with
 * a failure.
 */
#include "quorvane/api/read_together.h"

#include <QCoro/QCoroSignal>
#include <QObject>

#include <array>
#include <exception>
#include <memory>
#include <optional>

namespace quorvane {

namespace {

class ReadPair : public QObject
{
    Q_OBJECT
public:
    std::array<std::optional<QJsonObject>, 2> answers;
    std::exception_ptr failure;

    bool settled() const { return failure || (answers[0] && answers[1]); }

signals:
    void changed();
};

QCoro::Task<> settle(QCoro::Task<QJsonObject> read, std::shared_ptr<ReadPair> pair, int index)
{
    try {
        QJsonObject answer = co_await read;
        pair->answers[index] = std::move(answer);
    } catch (...) {
        if (!pair->failure)
            pair->failure = std::current_exception();
    }
    emit pair->changed();
}

} // namespace

QCoro::Task<std::pair<QJsonObject, QJsonObject>> readTogether(
    QCoro::Task<QJsonObject> first, QCoro::Task<QJsonObject> second)
{
    auto pair = std::make_shared<ReadPair>();
    settle(std::move(first), pair, 0);
    settle(std::move(second), pair, 1);
    // Tested before the first wait: a read that is already finished makes settle() emit before
    // anyone listens, and waiting for that signal would hang.
    while (!pair->settled())
        co_await qCoro(pair.get(), &ReadPair::changed);
    if (pair->failure)
        std::rethrow_exception(pair->failure);
    co_return std::pair<QJsonObject, QJsonObject>(*pair->answers[0], *pair->answers[1]);
}

} // namespace quorvane

#include "read_together.moc"
