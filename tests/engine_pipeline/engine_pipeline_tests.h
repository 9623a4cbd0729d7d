#pragma once

#include <QObject>

// Every test class of this area; main.cpp runs them in turn.
QObject *createMvtDecoderTest();
QObject *createTilePreparationTest();
QObject *createPlatformExecutorTest();
QObject *createTileStoreTest();
QObject *createTileDumpTest();
