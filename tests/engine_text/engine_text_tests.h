/*
 * Hands out the test objects as plain QObject pointers, hiding their classes.
 */
#pragma once

class QObject;

QObject *createGlyphShapingTest();
QObject *createTextLayoutTest();
QObject *createAtlasDrawingTest();
