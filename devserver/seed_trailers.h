#pragma once

// The demo trailer stock: "Depósito Coslada", "Parking Plaza Zaragoza" and the docks of "Conservas del Ebro" with
// loaded trailers (stored, assigned, on their way, awaiting loading) and empty ones (available, coupled, with a
// load estimate, under an open incident, on their way), and a parking without trailers.

#include <QJsonObject>
#include <QList>
#include <QString>

namespace quorvane::devserver {

class SeedData;

// One row of the stock. `data` is the record as the directory reads it, without `id`.
struct StockRow
{
    int id = 0;
    int companyId = 0;
    bool removed = false; // taken out of the available stock; a restore brings it back
    QJsonObject data;
};

struct TrailerStock
{
    QList<StockRow> rows;
    // The demo, with times relative to the seed's clock and trip references of the seeded trips.
    static TrailerStock demo(SeedData &seed);
};

} // namespace quorvane::devserver
