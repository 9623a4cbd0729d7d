#pragma once

#include <QObject>

// Every test class of this area; main.cpp runs them in turn.
QObject *createGridTest();
QObject *createGeometryTest();
QObject *createRasterizerTest();
QObject *createRenderTileTest();
QObject *createConventionTest();
