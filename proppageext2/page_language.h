// The pages' choice of string table for a UI language, and right-to-left layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint16_t kEnglishLanguage = 1033;

enum class PageDeliverable { Microphone, Speaker };

// The shipped table language that serves UI language `ui`.
uint16_t ResourceLanguageFor(uint16_t ui, PageDeliverable deliverable);
// The sixteen Arabic languages and Hebrew, as the UI language itself (not mapped).
bool IsRightToLeftUILanguage(uint16_t ui);

// Entry `id % 16` of a string-table block of `units` UTF-16 code units;
// false for an empty entry or a block that ends before it.
bool FindStringInBlock(const uint16_t* block, size_t units, unsigned id, std::u16string* out);
// The block that holds string `id`.
inline unsigned StringBlockOf(unsigned id) { return id / 16 + 1; }
