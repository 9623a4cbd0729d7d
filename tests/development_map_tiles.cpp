// Compiled into every test program that links the application: its base map takes the tiles from where a
// development build places them (the development backend's demo region), whatever the build type, so that a
// release build's tests never ask the public tile service. A test that serves tiles itself places them anew.
#include "quorvane/maps/pale_map_layer.h"

#include <QCoreApplication>

namespace {

void placeDevelopmentTiles()
{
    quorvane::PaleMapLayer::setBuildTiles(quorvane::PaleMapLayer::BuildTiles {
        QStringLiteral(QUORVANE_TEST_MAP_TILES_URL), QStringLiteral(QUORVANE_TEST_MAP_TILES_BACKEND) });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(placeDevelopmentTiles)
