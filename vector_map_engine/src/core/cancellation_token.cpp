/*
 * Answers cancellation polls for the shared never-cancelled token and for joined tokens, which are
 * asked again on each poll.
 */
#include "core/cancellation_token.h"

namespace vme {

namespace {
class NeverCancelled final : public CancellationToken
{
public:
    // Ignores m_cancelled, so calling cancel() on the one shared instance affects nobody.
    bool isCancelled() const override { return false; }
};
} // namespace

const std::shared_ptr<CancellationToken> &CancellationToken::none()
{
    static const std::shared_ptr<CancellationToken> token = std::make_shared<NeverCancelled>();
    return token;
}

bool JoinedCancellationToken::isCancelled() const
{
    if (m_cancelled)
        return true;
    // Without this check, an operation with no joined tokens would fall through the loop and count
    // as cancelled.
    if (m_tokens.empty())
        return false;
    for (const auto &token : m_tokens) {
        if (!token || !token->isCancelled())
            return false;
    }
    return true;
}

} // namespace vme
