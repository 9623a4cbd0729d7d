/*
 * Declares the Qt Test slots for the theme reader. Qt Test runs private slots in declaration order
 * and calls a slot ending in _data first, so the slot of the same name runs once for each row that
 * table adds.
 */
#pragma once

#include <QObject>

class TestThemeReader : public QObject
{
    Q_OBJECT

private slots:
    void fixtureKeepsEveryKindAndReportsProblems();
    void fixtureFillAndLineProperties();
    void fixtureSymbolProperties();
    void fixtureRasterHillshadeHeatmap();
    void idOf_data();
    void idOf();
    void zoomRange_data();
    void zoomRange();
    void filterId_data();
    void filterId();
    void usedProperties_data();
    void usedProperties();
    void unusableValuesFallBackToDefaults_data();
    void unusableValuesFallBackToDefaults();
    void iconPadding_data();
    void iconPadding();
    void textFieldTemplates_data();
    void textFieldTemplates();
    void legacyFunctionOfTemplates();
    void symbolWithoutTextOrIcon();
    void globalStateDefaults();
    void layersMissingOrMalformed();
    void hiddenLayerIsNotCompiled();
};
