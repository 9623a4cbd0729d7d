#pragma once

#include <QString>

namespace quorvane::test {

// Files of the source tree the tests read. Only source_paths.cpp is compiled with the tree's absolute folder, so
// every other test source compiles alike in any clone and a compiler cache shared between clones serves them all.

// `relative` below the source root ("assets/maps/quorvane_light.json"); the root itself when empty.
QString sourcePath(const QString &relative = {});

// `relative` below tests/data ("themes/dark.json"); the folder itself when empty.
QString testDataPath(const QString &relative = {});

} // namespace quorvane::test
