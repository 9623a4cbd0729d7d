#pragma once

// Demo texts that hold markup, for trying that the application shows what members, files and the backend supply as
// text (--seed-markup; never part of the default demo). Each sample holds a tag that would change how it looks, or
// load a picture, if a screen read it as markup.

#include <QString>
#include <QStringList>

namespace quorvane::devserver {

class SeedData;
struct MessagingData;

// A driver's name, a trip's destination and a contractor's uploaded file name get a tag.
void addMarkupSamples(SeedData &seed);
// A chat message and an attached file's name with tags (called from MessagingData::demo when the seed asks for it).
void addMarkupMessages(MessagingData &data, SeedData &seed);

// The tagged pieces the samples hold, as a screen must show them (literally).
QStringList markupSampleTags();

} // namespace quorvane::devserver
