#pragma once

#include <QObject>

// Every test class of this area; main.cpp runs them in turn.
QObject *createHillshadeTest();
QObject *createHeatmapGridTest();
QObject *createHeatmapLayoutTest();
QObject *createHeatmapWorkerTest();
QObject *createHeatmapPainterTest();
QObject *createRenderTileReliefTest();
