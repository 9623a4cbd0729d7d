/*
 * Fills the two replaceable page makers with their default pages, so users of the makers need not
 * know the concrete page classes.
 */
#include "quorvane/auth/auth_neighbour_pages.h"

#include "quorvane/auth/contractor_join_page.h"
#include "quorvane/auth/root_callbacks.h"

namespace quorvane {

std::function<QWidget *(QuorvaneApi *, AuthNeighbourPages::SessionCallback, QString)> AuthNeighbourPages::contractorJoin
    = [](QuorvaneApi *api, AuthNeighbourPages::SessionCallback onLogin, QString code) -> QWidget * {
    // Both are by-value parameters, so they can be moved on into the page.
    return new ContractorJoinPage(api, std::move(onLogin), std::move(code));
};

std::function<QWidget *(QuorvaneApi *, QString, bool)> AuthNeighbourPages::userGuide
    = [](QuorvaneApi *api, QString roleFilter, bool signedIn) -> QWidget * {
    return createUserGuidePage(api, roleFilter, signedIn);
};

} // namespace quorvane
