#pragma once

// The fleet map tests' fixture: a signed-in fake backend and the fleet state over it, with the device clock at the
// backend's time and no server clock offset learnt yet; both clocks are put back at the end.

#include "api/api_test_support.h"
#include "platform/clock.h"
#include "quorvane/api/server_clock.h"
#include "quorvane/company_maps/fleet_map_state.h"

#include <QDateTime>

#include <memory>

namespace quorvane::test {

inline const QDateTime backendTime = QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0), Qt::UTC);

struct FleetFixture
{
    FleetFixture()
    {
        Clock::setNowForTesting(backendTime);
        ServerClock::resetForTesting();
        f.signIn(tokenExpiringIn(3600));
        state = std::make_unique<FleetMapState>(f.api.get(), FleetHost {});
    }
    ~FleetFixture()
    {
        state.reset();
        Clock::resetForTesting();
        ServerClock::resetForTesting();
    }
    ApiFixture f;
    std::unique_ptr<FleetMapState> state;
};

} // namespace quorvane::test
