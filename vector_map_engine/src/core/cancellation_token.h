#pragma once

#include <memory>
#include <vector>

namespace vme {

// A polled cancellation flag. Cancelling interrupts nothing by itself: loaders check isCancelled() at their own
// checkpoints, before and after every asynchronous step. Once cancelled a token stays cancelled.
class CancellationToken
{
public:
    virtual ~CancellationToken() = default;

    virtual bool isCancelled() const { return m_cancelled; }
    void cancel() { m_cancelled = true; }

    // One process-wide token that is never cancelled.
    static const std::shared_ptr<CancellationToken> &none();

protected:
    bool m_cancelled = false;
};

using CancellationTokenPtr = std::shared_ptr<CancellationToken>;

// The token of a shared operation: cancelled when cancelled itself, or when it has joined tokens and every one
// of them is cancelled. A caller that joins with CancellationToken::none() keeps the operation alive.
class JoinedCancellationToken : public CancellationToken
{
public:
    bool isCancelled() const override;
    void join(CancellationTokenPtr token) { m_tokens.push_back(std::move(token)); }
    const std::vector<CancellationTokenPtr> &tokens() const { return m_tokens; }

private:
    std::vector<CancellationTokenPtr> m_tokens;
};

} // namespace vme
