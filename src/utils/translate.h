// Translation with a cache, for texts made many times over (the labels and
// descriptions of every setting of every widget). Cached texts share their
// storage, so a thousand widgets do not hold a thousand copies.
#pragma once

#include <QString>

QString trCached(const char* context, const char* source);
// Forget cached texts after the translator changes.
void clearTranslationCache();
