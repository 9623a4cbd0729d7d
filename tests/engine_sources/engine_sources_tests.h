#pragma once

#include <QObject>

// Every test class of this area; main.cpp runs them in turn.
QObject *createTileKeyTest();
QObject *createMemoryCacheTest();
QObject *createDiskCacheTest();
QObject *createNetworkProviderTest();
QObject *createPmTilesTest();
QObject *createGlyphSourceTest();
QObject *createStylePartsTest();
QObject *createStyleReaderTest();
