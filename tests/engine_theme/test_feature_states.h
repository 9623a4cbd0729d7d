/*
 * Declares the Qt Test slots; a slot ending in _data supplies rows to its namesake.
 */
#pragma once

#include <QObject>

class TestFeatureStates : public QObject
{
    Q_OBJECT

private slots:
    void filterIdsIntern();
    void filterIdsRejectUnencodable();
    void normalizeId_data();
    void normalizeId();
    void lookupMeetsNormalisedIds_data();
    void lookupMeetsNormalisedIds();
    void emptinessAndRevision();
};
