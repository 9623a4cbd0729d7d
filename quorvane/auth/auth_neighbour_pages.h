#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class QWidget;

namespace quorvane {

class QuorvaneApi;

// The pages of other areas that the sign-in screens open: the contractor sign-up and the usage guide. Tests and the
// application may replace the makers; while one is empty its link opens nothing.
struct AuthNeighbourPages
{
    using SessionCallback = std::function<void(QJsonObject)>;
    // ContractorJoinPage: the client, the sign-in callback and the invitation code.
    static std::function<QWidget *(QuorvaneApi *, SessionCallback, QString)> contractorJoin;
    // UserGuidePage: the client, the role filter ("all") and whether a member is signed in.
    static std::function<QWidget *(QuorvaneApi *, QString, bool)> userGuide;
};

} // namespace quorvane
